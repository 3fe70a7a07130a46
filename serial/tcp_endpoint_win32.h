#pragma once
// Windows only: a COM port whose line is a TCP connection (tcp-listen: or
// tcp-connect: in [Ports]) through Winsock; the same endpoint as
// tcp_endpoint_posix.h, which says what each part does.
#include "serial/line_settings.h"
#include "serial/port_map.h"
#include "serial/tcp_clients.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ReceiveFramer;

// Owns one socket; closes it when replaced or destroyed.
class UniqueSocket {
public:
    UniqueSocket() = default;
    explicit UniqueSocket(SOCKET s) : m_s(s) {}
    UniqueSocket(UniqueSocket&& o) noexcept : m_s(std::exchange(o.m_s, INVALID_SOCKET)) {}
    UniqueSocket& operator=(UniqueSocket&& o) noexcept
    {
        if (this != &o)
            reset(std::exchange(o.m_s, INVALID_SOCKET));
        return *this;
    }
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;
    ~UniqueSocket() { reset(); }
    SOCKET get() const { return m_s; }
    bool valid() const { return m_s != INVALID_SOCKET; }
    void reset(SOCKET s = INVALID_SOCKET)
    {
        if (m_s != INVALID_SOCKET)
            ::closesocket(m_s);
        m_s = s;
    }

private:
    SOCKET m_s = INVALID_SOCKET;
};

class TcpEndpoint {
public:
    using Clock = std::chrono::steady_clock;
    using Note = std::function<void(const std::string& line)>;

    static std::unique_ptr<TcpEndpoint> Open(const std::string& device, SecondClient policy, std::string& error);
    ~TcpEndpoint();
    TcpEndpoint(const TcpEndpoint&) = delete;
    TcpEndpoint& operator=(const TcpEndpoint&) = delete;

    // The reader thread, until Stop.
    void Run(ReceiveFramer& framer, const Note& note);
    // Any thread but the reader's: makes Run return.
    void Stop();

    bool Write(const std::uint8_t* data, std::uint32_t count);
    void DropConnections();
    std::string Address() const;
    int Clients() const;

private:
    TcpEndpoint(TcpEndpointAddress address, SecondClient policy) : m_address(std::move(address)), m_policy(policy) {}
    void Accept(const Note& note);
    void StartDial(Clock::time_point now);
    void FinishDial(const Note& note, Clock::time_point now);
    void DialFailed(int error, const Note& note, Clock::time_point now);
    bool ReadClient(SOCKET s, ReceiveFramer& framer);
    void RemoveClient(SOCKET s, const Note& note, Clock::time_point now);

    TcpEndpointAddress m_address;
    SecondClient m_policy;
    sockaddr_storage m_target {};
    int m_targetLength = 0;
    UniqueSocket m_listener;
    UniqueSocket m_dialling;
    Clock::time_point m_dialBegun {};
    Clock::time_point m_nextDial {};
    std::string m_lastDialError;
    // A loopback datagram socket connected to itself: WSAPoll waits on
    // sockets only, so a close wakes the reader through it.
    UniqueSocket m_wake;
    TcpClients<UniqueSocket> m_clients; // changed only on the reader
};

bool TcpEndpointAvailable(const std::string& device);
std::string ExplainTcpEndpointFailure(const std::string& device);
