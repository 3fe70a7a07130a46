/*
 * Carries a serial line's bytes over TCP on Winsock, as a listener or as a dialler that keeps one
 * connection up. Open starts Winsock, makes a wake socket, resolves the address and binds or
 * dials; Run then waits on all the sockets with WSAPoll, feeds the framer and lets lost clients
 * go. Stop ends Run by sending a datagram through the wake socket. Dials are checked on a timer as
 * well as through the poll. Write and DropConnections only shut sockets down, and Run removes them
 * once it sees the connection end.
 */
#include "serial/tcp_endpoint_win32.h"

#include "serial/receive_framer.h"

#include <mstcpip.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBytes = 4096;
constexpr auto kFirstDialWait = std::chrono::milliseconds(200);
constexpr auto kRedialEvery = std::chrono::seconds(1);
// Some Windows versions' WSAPoll never reports a refused dial: a dial still
// under way is asked after it every so often, and given up after a while.
constexpr auto kDialCheckEvery = std::chrono::milliseconds(250);
// Measured from m_dialBegun when a wait runs out, so with checks every 250 ms a host that never
// answers is given up soon after the 5 s, and dialled again a second later.
constexpr auto kDialGiveUp = std::chrono::seconds(5);
constexpr int kBacklog = 4;

// Winsock for the life of the process, started by the first endpoint.
bool WinsockReady()
{
    // A static local is initialised once, even when several threads arrive together. A failed
    // start is remembered too, and not tried again.
    static const bool ready = [] {
        WSADATA data {};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

// Takes Winsock codes, from WSAGetLastError or SO_ERROR, not errno values. DialFailed compares the
// resulting texts; an unlisted code keeps its number, so two different ones count as different
// failures.
std::string ErrorText(int error)
{
    switch (error) {
    case WSAEADDRINUSE:
        return "the port is already taken (another program listens on it)";
    case WSAEADDRNOTAVAIL:
        return "the host is no address of this machine";
    case WSAEACCES:
        return "permission denied";
    case WSAECONNREFUSED:
        return "the connection was refused (nothing listens there)";
    case WSAETIMEDOUT:
        return "the dial timed out";
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
        return "the host cannot be reached";
    default:
        return "Winsock error " + std::to_string(error);
    }
}

// Used for peers and, by Address(), for the endpoint's own address. IPv4 returns early without
// brackets; anything else ends in the bracketed form.
std::string PeerText(const sockaddr_storage& address)
{
    char host[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    int port = 0;
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
        port = ntohs(v6.sin6_port);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

// WinsockReady must have succeeded before this, because getaddrinfo fails until Winsock is
// started. The first address found is taken, and its family decides that of every socket made for
// it.
bool Resolve(const TcpEndpointAddress& address, sockaddr_storage& target, int& length, std::string& error)
{
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (address.listen ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    const int status = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
    if (status != 0 || !found) {
        // getaddrinfo returns its error code directly, so the status is reported and not
        // WSAGetLastError.
        error = address.Text() + ": the host is not known (Winsock error " + std::to_string(status) + ")";
        return false;
    }
    std::memcpy(&target, found->ai_addr, found->ai_addrlen);
    length = static_cast<int>(found->ai_addrlen);
    ::freeaddrinfo(found);
    return true;
}

bool SetNonBlocking(SOCKET s)
{
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

// Winsock has no creation flag for non-blocking mode, so it is set in a second step. A socket that
// refuses it is dropped, since a blocking connect would hold up the reader. The handle is not
// inherited, so a child process cannot keep the port taken.
UniqueSocket StreamSocket(int family)
{
    UniqueSocket s(::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (s.valid() && !SetNonBlocking(s.get()))
        s.reset();
    return s;
}

// As on Linux: bytes leave at once, and a peer that vanished without a
// close is found by keep-alive probes (30 s idle, then every 5 s).
void SetUpConnection(SOCKET s)
{
    const BOOL on = TRUE;
    (void)::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // On, 30000 ms idle, 5000 ms between probes. The structure has no field for the number of
    // probes, so the system decides how many may go unanswered.
    tcp_keepalive alive {1, 30000, 5000};
    DWORD returned = 0;
    (void)::WSAIoctl(s, SIO_KEEPALIVE_VALS, &alive, sizeof alive, nullptr, 0, &returned, nullptr, nullptr);
}

UniqueSocket Listen(const TcpEndpointAddress& address, const sockaddr_storage& target, int length, std::string& error)
{
    UniqueSocket s = StreamSocket(target.ss_family);
    // Windows lets a second socket take a port held without this.
    const BOOL on = TRUE;
    // Has to be set before bind, which is where Windows decides whether the port may be shared.
    if (s.valid())
        (void)::setsockopt(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    if (!s.valid() || ::bind(s.get(), reinterpret_cast<const sockaddr*>(&target), length) != 0
        || ::listen(s.get(), kBacklog) != 0) {
        error = address.Text() + ": " + ErrorText(::WSAGetLastError());
        return {};
    }
    return s;
}

// A datagram socket on loopback, connected to itself.
UniqueSocket WakeSocket()
{
    // WSAPoll waits on sockets only, so the signal to stop has to be one as well. Port 0 lets the
    // system choose a port, getsockname tells which, and connecting to it makes the socket send to
    // itself and drop datagrams from other senders.
    UniqueSocket s(::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof a;
    if (!s.valid() || ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &length) != 0
        || ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !SetNonBlocking(s.get()))
        return {};
    return s;
}

// Reading SO_ERROR clears it, so the caller has to act on the value it gets. Zero means no failure
// so far, which is also the answer for a dial still under way.
int SocketError(SOCKET s)
{
    int failure = 0;
    int size = sizeof failure;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &size) != 0)
        return ::WSAGetLastError();
    return failure;
}

} // namespace

std::unique_ptr<TcpEndpoint> TcpEndpoint::Open(const std::string& device, SecondClient policy, std::string& error)
{
    const auto address = ParseTcpEndpoint(device, error);
    if (!address)
        return nullptr;
    if (!WinsockReady()) {
        error = address->Text() + ": Winsock did not start";
        return nullptr;
    }
    std::unique_ptr<TcpEndpoint> endpoint(new TcpEndpoint(*address, policy));
    // Made before anything is bound or dialled, so every endpoint that Open returns can be
    // stopped.
    endpoint->m_wake = WakeSocket();
    if (!endpoint->m_wake.valid()) {
        error = address->Text() + ": no loopback socket (" + ErrorText(::WSAGetLastError()) + ")";
        return nullptr;
    }
    if (!Resolve(*address, endpoint->m_target, endpoint->m_targetLength, error))
        return nullptr;
    if (address->listen) {
        endpoint->m_listener = Listen(*address, endpoint->m_target, endpoint->m_targetLength, error);
        if (!endpoint->m_listener.valid())
            return nullptr;
        sockaddr_storage bound {};
        int length = sizeof bound;
        if (::getsockname(endpoint->m_listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
            // From here on Address() shows the port the system gave. If the query fails, the
            // address as resolved stays.
            endpoint->m_target = bound;
            endpoint->m_targetLength = length;
        }
        return endpoint;
    }
    const auto now = Clock::now();
    endpoint->StartDial(now);
    if (!endpoint->m_dialling.valid()) {
        error = address->Text() + ": " + ErrorText(::WSAGetLastError());
        return nullptr;
    }
    WSAPOLLFD out = {endpoint->m_dialling.get(), POLLOUT, 0};
    // The socket's error is asked whatever the poll says, as a refusal may go unreported. No
    // failure and ready means connected; no failure and not ready means still under way.
    const int ready = ::WSAPoll(&out, 1, static_cast<INT>(kFirstDialWait.count()));
    const int failure = SocketError(endpoint->m_dialling.get());
    if (failure != 0) {
        error = address->Text() + ": " + ErrorText(failure);
        return nullptr;
    }
    if (ready > 0)
        endpoint->FinishDial({}, now);
    return endpoint; // or still under way: the reader takes its answer
}

TcpEndpoint::~TcpEndpoint() = default;

// Notes the start for the give-up time as well as the time of the next try. On return an invalid
// m_dialling means the dial failed at once, with the reason in WSAGetLastError.
void TcpEndpoint::StartDial(Clock::time_point now)
{
    m_nextDial = now + kRedialEvery;
    m_dialBegun = now;
    m_dialling = StreamSocket(m_target.ss_family);
    if (!m_dialling.valid())
        return;
    if (::connect(m_dialling.get(), reinterpret_cast<const sockaddr*>(&m_target), m_targetLength) != 0) {
        // A non-blocking connect normally answers WSAEWOULDBLOCK, meaning under way. For a real
        // failure the code is kept aside, since closing the socket may change the last error the
        // callers read.
        const int error = ::WSAGetLastError();
        if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS) {
            m_dialling.reset();
            ::WSASetLastError(error);
        }
    }
}

// Runs on the opening thread when the first dial is answered in time, with no note, and otherwise
// on the reader.
void TcpEndpoint::FinishDial(const Note& note, Clock::time_point now)
{
    if (const int failure = SocketError(m_dialling.get()); failure != 0) {
        DialFailed(failure, note, now);
        return;
    }
    SetUpConnection(m_dialling.get());
    m_lastDialError.clear();
    // Handing the socket over ends the dial: Run polls it among the clients from the next round
    // and dials no more while it is there.
    m_clients.Add(std::move(m_dialling), m_address.host + ":" + std::to_string(m_address.port));
    if (note)
        note(m_address.Text() + ": connected");
}

void TcpEndpoint::DialFailed(int error, const Note& note, Clock::time_point now)
{
    m_dialling.reset();
    // Needed although StartDial set a time already: a dial begun at 0 s and given up at 5 s had
    // its next try set for 1 s, long past, and would be repeated at once. Now it waits until 6 s.
    m_nextDial = now + kRedialEvery;
    const std::string text = ErrorText(error);
    if (text != m_lastDialError && note)
        note(DialFailedLine(m_address, text));
    m_lastDialError = text;
}

void TcpEndpoint::Accept(const Note& note)
{
    sockaddr_storage peer {};
    int length = sizeof peer;
    UniqueSocket s(::accept(m_listener.get(), reinterpret_cast<sockaddr*>(&peer), &length));
    // A connection that cannot be made non-blocking is closed, not admitted: recv could then hold
    // up the reader, and send in Write could outlast its deadline.
    if (!s.valid() || !SetNonBlocking(s.get()))
        return;
    SetUpConnection(s.get());
    const std::string who = PeerText(peer);
    // Told outside the list's lock: a writer waiting for it never waits for a pane.
    for (const std::string& line : m_clients.Admit(std::move(s), who, m_policy, m_address))
        note(line);
}

bool TcpEndpoint::ReadClient(SOCKET s, ReceiveFramer& framer)
{
    char buffer[kReadBytes];
    const int got = ::recv(s, buffer, static_cast<int>(sizeof buffer), 0);
    // Only "nothing to read yet" keeps the client. A reset by the peer ends it just as an orderly
    // close does.
    if (got < 0)
        return ::WSAGetLastError() == WSAEWOULDBLOCK;
    if (got == 0)
        return false;
    framer.Feed(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(got), Clock::now());
    return true;
}

void TcpEndpoint::RemoveClient(SOCKET s, const Note& note, Clock::time_point now)
{
    // Yields nothing when the socket is not in the list, and then nothing is told and no redial is
    // brought forward.
    const auto peer = m_clients.Remove(s);
    if (!peer)
        return;
    note(ClientGoneLine(m_address, *peer));
    if (!m_address.listen)
        m_nextDial = now; // at once, then once a second
}

void TcpEndpoint::Run(ReceiveFramer& framer, const Note& note)
{
    const Note say = note ? note : [](const std::string&) {};
    std::vector<WSAPOLLFD> fds;
    for (;;) {
        const auto now = Clock::now();
        // True only for a dialler with neither a connection nor a dial under way, so it holds one
        // connection at most.
        const bool dialNext = !m_address.listen && !m_dialling.valid() && m_clients.OnReader().empty();
        std::optional<Clock::duration> left = framer.TimeLeft(now);
        // Only ever shortens the wait: with 4 ms left for the framer, the 250 ms dial check leaves
        // it at 4 ms. With no deadline yet, the given time is taken.
        const auto sooner = [&left](Clock::duration d) {
            left = std::min<Clock::duration>(left.value_or(Clock::duration::max()), std::max(d, Clock::duration::zero()));
        };
        if (dialNext)
            sooner(m_nextDial - now);
        if (m_dialling.valid())
            sooner(kDialCheckEvery);
        // Slot 0 is the wake socket, followed by the listener or the pending dial, then the
        // clients from firstClient on. The loops below rely on this order.
        fds.assign({{m_wake.get(), POLLRDNORM, 0}});
        if (m_listener.valid())
            fds.push_back({m_listener.get(), POLLRDNORM, 0});
        if (m_dialling.valid())
            fds.push_back({m_dialling.get(), POLLWRNORM, 0});
        const std::size_t firstClient = fds.size();
        for (const auto& c : m_clients.OnReader())
            fds.push_back({c.handle.get(), POLLRDNORM, 0});
        // Rounded up, because WSAPoll counts whole milliseconds: 0.4 ms cut down to 0 would make
        // the loop spin until the deadline. -1 waits without end.
        const INT wait = left ? static_cast<INT>(std::chrono::ceil<std::chrono::milliseconds>(*left).count()) : -1;
        const int ready = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), wait);
        if (ready > 0 && fds[0].revents != 0)
            return;
        const auto woke = Clock::now();
        if (ready == 0) {
            // Bytes may have come in between the end of the wait and now. The framer's wait is
            // expired only if no client has something to read; otherwise the next round reads it
            // first.
            bool pending = false;
            for (std::size_t i = firstClient; i < fds.size(); ++i) {
                WSAPOLLFD in = {fds[i].fd, POLLRDNORM, 0};
                pending = pending || ::WSAPoll(&in, 1, 0) > 0;
            }
            if (!pending)
                framer.Expire(woke);
            // The socket's own error is asked before the give-up time, so a known reason such as a
            // refusal is told and not "timed out".
            if (m_dialling.valid()) {
                if (const int failure = SocketError(m_dialling.get()); failure != 0)
                    DialFailed(failure, say, woke);
                else if (woke - m_dialBegun > kDialGiveUp)
                    DialFailed(WSAETIMEDOUT, say, woke);
            } else if (dialNext && woke >= m_nextDial) {
                StartDial(woke);
                // StartDial put the reason back as the last error, so it can still be read here.
                if (!m_dialling.valid())
                    DialFailed(::WSAGetLastError(), say, woke);
            }
            continue;
        }
        if (ready < 0)
            continue;
        // The sockets are gathered first and removed after the reading, so that every ready client
        // is read before the list changes. Removal still comes before Accept, which judges a new
        // peer by the list as it then stands.
        std::vector<SOCKET> gone;
        for (std::size_t i = firstClient; i < fds.size(); ++i)
            if (fds[i].revents != 0 && !ReadClient(fds[i].fd, framer))
                gone.push_back(fds[i].fd);
        for (SOCKET s : gone)
            RemoveClient(s, say, woke);
        for (std::size_t i = 1; i < firstClient; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == m_listener.get())
                Accept(say);
            else if (fds[i].fd == m_dialling.get())
                FinishDial(say, woke);
        }
    }
}

// Run never reads the datagram, so the wake socket stays readable: a Stop that comes before Run,
// or between two waits, is not lost. It also means that this endpoint cannot be run again
// afterwards.
void TcpEndpoint::Stop()
{
    const char one = 1;
    (void)::send(m_wake.get(), &one, 1, 0);
}

bool TcpEndpoint::Write(const std::uint8_t* data, std::uint32_t count)
{
    // Shared by all clients: 256 bytes give 1000 + 2560 = 3560 ms for the whole call. With no
    // client connected nothing is sent and the result is false.
    const auto deadline = Clock::now() + std::chrono::milliseconds(1000 + 10ull * count);
    bool anyWhole = false;
    m_clients.ForEach([&](SOCKET s) {
        std::uint32_t done = 0;
        while (done < count) {
            // No flag is needed against waiting, as the sockets in the list are non-blocking.
            // Winsock has no SIGPIPE either.
            const int n = ::send(s, reinterpret_cast<const char*>(data) + done, static_cast<int>(count - done), 0);
            if (n > 0) {
                done += static_cast<std::uint32_t>(n);
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            WSAPOLLFD out = {s, POLLWRNORM, 0};
            // The time left is tested before it goes to WSAPoll, where a negative value would mean
            // no time-out at all. A full send buffer, WSAEWOULDBLOCK, is the one send error worth
            // waiting on.
            if ((n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) || left <= 0
                || ::WSAPoll(&out, 1, static_cast<INT>(left)) <= 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL)))
                break;
        }
        // A client left with part of the bytes is cut off, so that the next write cannot follow on
        // a broken frame. Closing is left to the reader, which may be polling the socket.
        if (done == count)
            anyWhole = true;
        else
            ::shutdown(s, SD_BOTH);
    });
    return anyWhole;
}

// Shutting down makes each socket readable, so the reader wakes, gets the end of the stream and
// removes the client.
void TcpEndpoint::DropConnections()
{
    m_clients.ForEach([](SOCKET s) { ::shutdown(s, SD_BOTH); });
}

std::string TcpEndpoint::Address() const
{
    const bool bound = m_target.ss_family == AF_INET || m_target.ss_family == AF_INET6;
    return bound ? BoundAddressText(m_address, PeerText(m_target)) : m_address.Text();
}

int TcpEndpoint::Clients() const
{
    return m_clients.Count();
}

bool TcpEndpointAvailable(const std::string& device)
{
    std::string error;
    const auto address = ParseTcpEndpoint(device, error);
    sockaddr_storage target {};
    int length = 0;
    // The order matters: Winsock has to run before Resolve asks for the host, and before the trial
    // listener below.
    if (!address || !WinsockReady() || !Resolve(*address, target, length, error))
        return false;
    // The trial listener holds the port exclusively, but only until the return closes it.
    return !address->listen || Listen(*address, target, length, error).valid();
}

std::string ExplainTcpEndpointFailure(const std::string& device)
{
    std::string error;
    // Opens the endpoint for real and closes it on return, so a dialler's backend may see a short
    // connection. The policy plays no part, as Run is never started.
    const auto endpoint = TcpEndpoint::Open(device, SecondClient::Refuse, error);
    return endpoint ? "no failure" : WithoutEndpointName(device, error); // the caller names the endpoint already
}
