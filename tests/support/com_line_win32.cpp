/*
 * Holds the far end of a serial line through a loopback TCP connection to a line server. The
 * constructor connects, names a COM number and waits for the server's answer; from then on the
 * socket's bytes are the line's bytes. Each transfer checks readiness with select against one
 * fixed end time, so partial sends and receives share a single allowance. CloseMaster ends the
 * connection in step with the server, and the destructor relies on it.
 */
#include "tests/support/com_line_win32.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// An empty variable is treated like an unset one.
std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(std::string(name) + " is not set: run the test through scripts/test-wine.sh");
    return value;
}

// The test ports in turn, so that a line just hung up is not reused at once.
int NextTestCom()
{
    // Parsed once, on the first call. Reading stops at the first word that is not a number, so "5
    // 6 x 7" gives 5 and 6.
    static const std::vector<int> coms = [] {
        std::istringstream in(Environment("PALISOR_TEST_COMS"));
        std::vector<int> all;
        for (int n; in >> n;)
            all.push_back(n);
        if (all.empty())
            throw std::runtime_error("PALISOR_TEST_COMS names no port");
        return all;
    }();
    static std::size_t next = 0;
    // With ports 5, 6 and 7, the fourth call gives 5 again.
    return coms[next++ % coms.size()];
}

// Winsock must be started before the first socket call; the static object in Connect pairs one
// startup with one cleanup at exit.
struct Winsock {
    Winsock()
    {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw std::runtime_error("WSAStartup failed");
    }
    ~Winsock() { ::WSACleanup(); }
};

SOCKET Connect()
{
    static Winsock winsock;
    sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<u_short>(std::stoi(Environment("PALISOR_LINE_SERVER_PORT"))));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        throw std::runtime_error("socket failed");
    if (::connect(s, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        ::closesocket(s);
        throw std::runtime_error("no line server");
    }
    // Small writes would otherwise be held back to be joined with later ones, which would spoil
    // the spacing of WritePaced.
    const BOOL noDelay = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    return s;
}

// True when `s` is readable (or writable) within `timeout`.
bool Ready(SOCKET s, bool forWriting, std::chrono::milliseconds timeout)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // A deadline already passed gives a negative count; as 0 it becomes a plain look. 1500 ms
    // splits into 1 s and 500000 microseconds.
    const auto ms = std::max<long long>(0, timeout.count());
    timeval tv {static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    // Winsock ignores the first argument. A connection closed by the other side also counts as
    // readable, and recv then returns 0.
    return ::select(0, forWriting ? nullptr : &set, forWriting ? &set : nullptr, nullptr, &tv) > 0;
}

std::chrono::milliseconds Left(Clock::time_point end)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
}

} // namespace

// The members are set in declaration order, so m_com is known when m_device is built. The device
// prefix is what lets Windows open ports above COM9.
ComLine::ComLine() : m_socket(Connect()), m_com(NextTestCom()), m_device("\\\\.\\COM" + std::to_string(m_com))
{
    // The server answers once the pty is there and COM n points at it.
    const std::string request = std::to_string(m_com) + "\n";
    std::string answer;
    const auto end = Clock::now() + kDeadline;
    if (!TryWrite(Bytes(request.begin(), request.end()), kDeadline))
        throw std::runtime_error("line server takes no request");
    while (answer.find('\n') == std::string::npos) {
        // One byte at a time, so that nothing after the newline, which would already be line data,
        // is swallowed with the answer.
        char c = 0;
        if (!Ready(m_socket, false, Left(end)) || ::recv(m_socket, &c, 1, 0) != 1)
            throw std::runtime_error("line server gave no line for COM" + std::to_string(m_com));
        answer += c;
    }
    if (answer != "ready\n")
        throw std::runtime_error("line server: " + answer);
}

ComLine::~ComLine()
{
    CloseMaster();
}

void ComLine::Write(const Bytes& bytes)
{
    if (!TryWrite(bytes, 5s))
        throw std::runtime_error("line write stalled");
}

PacedWrite ComLine::WritePaced(const Bytes& bytes, std::chrono::microseconds spacing)
{
    // Going through Write means a stalled byte throws and ends the whole paced run.
    return WritePacedBy(bytes, spacing, [this](std::uint8_t byte) { Write({byte}); });
}

// False can come after part of the bytes has gone, so a caller cannot simply send the same bytes
// again.
bool ComLine::TryWrite(const Bytes& bytes, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (!Ready(m_socket, true, Left(end)))
            return false;
        const int n = ::send(m_socket, reinterpret_cast<const char*>(bytes.data() + done),
                             static_cast<int>(bytes.size() - done), 0);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

Bytes ComLine::Read(std::size_t n, std::chrono::milliseconds deadline)
{
    Bytes got;
    const auto end = Clock::now() + deadline;
    while (got.size() < n) {
        if (!Ready(m_socket, false, Left(end)))
            break; // a zero deadline still takes what is already there
        char buf[4096];
        // Capped at what is still wanted: bytes beyond n stay in the socket for the next Read.
        const int r = ::recv(m_socket, buf, static_cast<int>(std::min(sizeof buf, n - got.size())), 0);
        if (r <= 0)
            break;
        got.insert(got.end(), buf, buf + r);
    }
    return got;
}

bool ComLine::Silent(std::chrono::milliseconds quiet)
{
    // Nothing is consumed, so a byte that breaks the silence is still there for Read.
    return !Ready(m_socket, false, quiet);
}

void ComLine::CloseMaster()
{
    // Makes a second call harmless, as when the destructor runs after a test has hung the line up
    // itself.
    if (m_socket == INVALID_SOCKET)
        return;
    // The server hangs the line up when our sending ends, then closes the
    // connection: wait for that, so the line is gone when this returns.
    ::shutdown(m_socket, SD_SEND);
    const auto end = Clock::now() + kDeadline;
    char buf[4096];
    // Bytes still on their way are discarded until recv reports the end, or until kDeadline has
    // passed.
    while (Ready(m_socket, false, Left(end)) && ::recv(m_socket, buf, sizeof buf, 0) > 0) {
    }
    ::closesocket(m_socket);
    m_socket = INVALID_SOCKET;
}
