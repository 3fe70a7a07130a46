// COM ports whose line is a TCP connection: the [Ports] forms, a listener
// with each second-client policy, a dialler that redials, and the
// endpoints that are refused with a sentence.
#include "serial/line_settings.h"
#include "serial/port_map.h"
#include "serial/serial_port.h"
#include "serial/unique_fd.h"
#include "settings/profile_file.h"
#include "tests/serial_port_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

TEST(TcpEndpointForm, ParsedOrRefusedWithASentence)
{
    const struct {
        const char* device;
        const char* parsed; // Text(), or the refusal
    } cases[] = {
        {"tcp-listen:127.0.0.1:5020", "tcp-listen 127.0.0.1:5020"},
        {"tcp-listen:5020", "tcp-listen 127.0.0.1:5020"}, // loopback unless spelt out
        {"tcp-listen:0.0.0.0:502", "tcp-listen 0.0.0.0:502"},
        {"tcp-listen:[::1]:5020", "tcp-listen [::1]:5020"},
        {"tcp-listen:127.0.0.1:0", "tcp-listen 127.0.0.1:0"},
        {"tcp-connect:converter.lan:4001", "tcp-connect converter.lan:4001"},
        {"tcp-connect:127.0.0.1:0", "\"tcp-connect:127.0.0.1:0\" names no TCP port from 1 to 65535"},
        {"tcp-listen:127.0.0.1:65536", "\"tcp-listen:127.0.0.1:65536\" names no TCP port from 1 to 65535 (or 0: any free one)"},
        {"tcp-listen:127.0.0.1:50x", "\"tcp-listen:127.0.0.1:50x\" names no TCP port from 1 to 65535 (or 0: any free one)"},
        {"tcp-listen:", "\"tcp-listen:\" names no TCP port from 1 to 65535 (or 0: any free one)"},
        {"tcp-connect::4001", "\"tcp-connect::4001\" names no host before the port (write HOST:PORT, an IPv6 address in brackets)"},
        {"tcp-connect:::1:4001", "\"tcp-connect:::1:4001\" names no host before the port (write HOST:PORT, an IPv6 address in brackets)"},
        {"tcp-connect:[::1]4001", "\"tcp-connect:[::1]4001\" has no [IPv6 address]:PORT after the colon"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto address = ParseTcpEndpoint(c.device, error);
        EXPECT_EQ(c.parsed, address ? address->Text() : error) << c.device;
        EXPECT_TRUE(IsTcpEndpointPath(c.device));
    }
    EXPECT_FALSE(IsTcpEndpointPath("pty:/tmp/x"));
    EXPECT_FALSE(IsTcpEndpointPath("/dev/ttyUSB0"));
    EXPECT_EQ("tcp-listen 127.0.0.1:5020", DeviceDisplayName("tcp-listen:5020"));
}

TEST(TcpEndpointForm, SecondClientPolicy)
{
    const struct {
        const char* text;
        const char* policy; // or the refusal
    } cases[] = {
        {"", "refuse"},
        {"[Line]\nSecondClient=replace\n", "replace"},
        {"[Line]\nSecondClient=Share\n", "share"},
        {"[Line]\nSecondClient=both\n", "[Line] SecondClient=both is none of refuse, replace, share"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto line = ParseLineSettings(ProfileText(c.text), error);
        EXPECT_EQ(c.policy, line ? std::string(SecondClientName(line->secondClient)) : error) << c.text;
    }
}

int PortOf(const std::string& endpoint)
{
    return std::stoi(endpoint.substr(endpoint.rfind(':') + 1));
}

UniqueFd Dial(int port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        fd.reset();
    return fd;
}

// What reaches `fd` within the deadline, up to `n` bytes; stops early at
// the end of the stream (ended set).
Bytes Receive(int fd, std::size_t n, bool* ended = nullptr, std::chrono::milliseconds deadline = kDeadline)
{
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (got.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd in = {fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0)
            break;
        std::uint8_t buffer[256];
        const ssize_t r = ::recv(fd, buffer, std::min(sizeof buffer, n - got.size()), 0);
        if (r <= 0) {
            if (ended)
                *ended = true;
            break;
        }
        got.insert(got.end(), buffer, buffer + r);
    }
    return got;
}

bool EndsSoon(int fd)
{
    bool ended = false;
    Receive(fd, 1, &ended);
    return ended;
}

class TcpPortTest : public ::testing::Test {
protected:
    // COM 9 listening on a free loopback port, under `policy`.
    void OpenListener(SecondClient policy)
    {
        MapComPort(9, "tcp-listen:127.0.0.1:0");
        LineSettings line;
        line.secondClient = policy;
        port.m_lineSettings = line;
        port.m_pfnReadCallback = &ChunkSink::Callback;
        port.m_pfnLostCallback = &ChunkSink::Lost;
        ASSERT_EQ(1, port.Open(&sink, 9)) << port.m_lineError;
        EXPECT_EQ(0u, port.Endpoint().find("tcp-listen 127.0.0.1:"));
        tcpPort = PortOf(port.Endpoint());
        EXPECT_NE(0, tcpPort);
        EXPECT_FALSE(port.PacedByUart());
    }
    // The port tells nobody when a client comes or goes: asked every 5 ms.
    bool WaitForClients(int n)
    {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (port.Clients() != n) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // `client` sends a request; the port gets it; a reply goes back out.
    void Poll(int client, std::uint8_t mark)
    {
        const std::size_t before = Received().size();
        const std::uint8_t request[2] = {0x01, mark};
        ASSERT_EQ(2, ::send(client, request, 2, MSG_NOSIGNAL));
        ASSERT_TRUE(sink.WaitForBytes(before + 2));
        EXPECT_EQ(mark, Received().back());
    }
    Bytes Received()
    {
        const std::lock_guard<std::mutex> lock(sink.mutex);
        return sink.bytes;
    }
    bool Lost()
    {
        const std::lock_guard<std::mutex> lock(sink.mutex);
        return sink.lost;
    }
    TempWorkDir dir;
    ChunkSink sink;
    CSerialPort port;
    int tcpPort = 0;
};

TEST_F(TcpPortTest, ClientsComeAndGoAndTheLineStays)
{
    OpenListener(SecondClient::Refuse);
    for (std::uint8_t i = 0; i < 3; ++i) {
        UniqueFd client = Dial(tcpPort);
        ASSERT_TRUE(client.valid());
        ASSERT_TRUE(WaitForClients(1));
        Poll(client.get(), i);
        const std::uint8_t reply[3] = {0x55, 0x66, i};
        ASSERT_EQ(1, port.Write(reply, 3));
        EXPECT_EQ(Bytes(reply, reply + 3), Receive(client.get(), 3));
        client.reset();
        ASSERT_TRUE(WaitForClients(0));
    }
    EXPECT_FALSE(port.LineGone());
    EXPECT_FALSE(Lost());
    const std::uint8_t reply = 0x55;
    EXPECT_EQ(0, port.Write(&reply, 1)); // nobody to take it
    port.Close();
    EXPECT_FALSE(Dial(tcpPort).valid()); // the listener goes with the port
}

TEST_F(TcpPortTest, SecondClientPoliciesAndDroppedConnections)
{
    const struct {
        SecondClient policy;
        bool firstKept, secondKept;
    } cases[] = {
        {SecondClient::Refuse, true, false},
        {SecondClient::Replace, false, true},
        {SecondClient::Share, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(SecondClientName(c.policy));
        port.Close();
        OpenListener(c.policy);
        UniqueFd first = Dial(tcpPort);
        ASSERT_TRUE(WaitForClients(1));
        UniqueFd second = Dial(tcpPort);
        ASSERT_TRUE(second.valid());
        const int kept = (c.firstKept ? 1 : 0) + (c.secondKept ? 1 : 0);
        if (!c.firstKept) {
            EXPECT_TRUE(EndsSoon(first.get()));
        }
        if (!c.secondKept) {
            EXPECT_TRUE(EndsSoon(second.get()));
        }
        ASSERT_TRUE(WaitForClients(kept));
        // Whoever is kept polls and hears the reply; with share, both do.
        Poll((c.secondKept ? second : first).get(), 7);
        const std::uint8_t reply[2] = {0x12, 0x34};
        ASSERT_EQ(1, port.Write(reply, 2));
        if (c.firstKept) {
            EXPECT_EQ(Bytes(reply, reply + 2), Receive(first.get(), 2));
        }
        if (c.secondKept) {
            EXPECT_EQ(Bytes(reply, reply + 2), Receive(second.get(), 2));
        }

        // Dropped by the port: every connection ends, the listener stays.
        EXPECT_TRUE(port.DropConnections());
        if (c.firstKept) {
            EXPECT_TRUE(EndsSoon(first.get()));
        }
        if (c.secondKept) {
            EXPECT_TRUE(EndsSoon(second.get()));
        }
        ASSERT_TRUE(WaitForClients(0));
        UniqueFd again = Dial(tcpPort);
        ASSERT_TRUE(WaitForClients(1));
        Poll(again.get(), 8);
        EXPECT_FALSE(port.LineGone());
    }
}

// A listener of the test's own that the port dials.
struct FarEnd {
    UniqueFd listener {::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    int port = 0;
    explicit FarEnd(int at = 0)
    {
        const int on = 1;
        ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(at));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener.get(), 4) != 0
            || ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
            listener.reset();
        port = ntohs(a.sin_port);
    }
    UniqueFd Accept(std::chrono::milliseconds deadline = kDeadline)
    {
        pollfd in = {listener.get(), POLLIN, 0};
        if (::poll(&in, 1, static_cast<int>(deadline.count())) <= 0)
            return {};
        return UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
};

TEST_F(TcpPortTest, DiallerRedialsAfterTheFarEndRestarts)
{
    auto far = std::make_unique<FarEnd>();
    ASSERT_TRUE(far->listener.valid());
    const int at = far->port;
    MapComPort(9, "tcp-connect:127.0.0.1:" + std::to_string(at));
    port.m_pfnReadCallback = &ChunkSink::Callback;
    port.m_pfnLostCallback = &ChunkSink::Lost;
    ASSERT_EQ(1, port.Open(&sink, 9)) << port.m_lineError;
    EXPECT_EQ("tcp-connect 127.0.0.1:" + std::to_string(at), port.Endpoint());
    UniqueFd backend = far->Accept();
    ASSERT_TRUE(backend.valid());
    Poll(backend.get(), 1);

    // The far end goes away, and comes back on the same port a while later:
    // the port redials on its own and carries the line again.
    backend.reset();
    far.reset();
    ASSERT_TRUE(WaitForClients(0));
    std::this_thread::sleep_for(1500ms); // an outage long enough for dials to be refused
    far = std::make_unique<FarEnd>(at);
    ASSERT_TRUE(far->listener.valid());
    backend = far->Accept(std::chrono::milliseconds(kDeadline) * 2);
    ASSERT_TRUE(backend.valid());
    ASSERT_TRUE(WaitForClients(1));
    Poll(backend.get(), 2);
    const std::uint8_t reply = 0x77;
    ASSERT_EQ(1, port.Write(&reply, 1));
    EXPECT_EQ(Bytes {0x77}, Receive(backend.get(), 1));
    EXPECT_FALSE(port.LineGone());
    EXPECT_FALSE(Lost());
}

TEST_F(TcpPortTest, BadEndpointsAreRefusedWithASentence)
{
    FarEnd taken;
    FarEnd closed;
    const int refusedPort = closed.port;
    closed.listener.reset(); // nothing listens there now
    const struct {
        std::string device;
        std::string sentence;
    } cases[] = {
        {"tcp-listen:127.0.0.1:" + std::to_string(taken.port),
         "tcp-listen 127.0.0.1:" + std::to_string(taken.port) + ": the port is already taken (another program listens on it)"},
        {"tcp-listen:192.0.2.1:5020", "tcp-listen 192.0.2.1:5020: the host is no address of this machine"},
        {"tcp-connect:127.0.0.1:" + std::to_string(refusedPort),
         "tcp-connect 127.0.0.1:" + std::to_string(refusedPort) + ": the connection was refused (nothing listens there)"},
        {"tcp-listen:127.0.0.1:99999", "\"tcp-listen:127.0.0.1:99999\" names no TCP port from 1 to 65535 (or 0: any free one)"},
        {"tcp-connect:no-such-host.invalid:4001", "tcp-connect no-such-host.invalid:4001: the host is not known ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        MapComPort(9, c.device);
        CSerialPort bad;
        bad.m_pfnReadCallback = &ChunkSink::Callback;
        EXPECT_EQ(0, bad.Open(&sink, 9));
        EXPECT_EQ(c.sentence, bad.m_lineError.substr(0, c.sentence.size()));
        EXPECT_EQ(std::string::npos, bad.m_lineError.find('\n'));
        EXPECT_FALSE(bad.DropConnections());
    }
    EXPECT_FALSE(ProbeSerialDevice("tcp-listen:127.0.0.1:" + std::to_string(taken.port)));
    EXPECT_TRUE(ProbeSerialDevice("tcp-listen:127.0.0.1:0"));
    // A serial line has no connection to drop.
    CSerialPort serial;
    EXPECT_FALSE(serial.DropConnections());
    EXPECT_EQ("", serial.Endpoint());
}

} // namespace
