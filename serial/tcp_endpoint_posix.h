#pragma once
// POSIX only: a COM port whose line is a TCP connection (tcp-listen: or
// tcp-connect: in [Ports]), as a serial device server in transparent mode
// carries RTU bytes. The serial port's reader runs it.
#include "serial/line_settings.h"
#include "serial/port_map.h"
#include "serial/tcp_clients.h"
#include "serial/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <vector>

class ReceiveFramer;

class TcpEndpoint {
public:
    using Clock = std::chrono::steady_clock;
    // A connection came or went, or a dial failed: one line for the pane.
    using Note = std::function<void(const std::string& line)>;

    // Listens, or makes the first dial (waiting a moment for its answer;
    // one still under way goes on in Run). Null and `error` (one sentence)
    // when the address is wrong, taken or refused.
    static std::unique_ptr<TcpEndpoint> Open(const std::string& device, SecondClient policy, std::string& error);
    ~TcpEndpoint();
    TcpEndpoint(const TcpEndpoint&) = delete;
    TcpEndpoint& operator=(const TcpEndpoint&) = delete;

    // The reader thread: accepts or redials, reads every client into
    // `framer` as a terminal's bytes would go, until `closeFd` is readable.
    // A client going away is no loss of the line: a listener waits for the
    // next, a dialler redials about once a second.
    void Run(int closeFd, ReceiveFramer& framer, const Note& note);

    // Any thread: writes to every connected client until the write time-out
    // (1000 ms + 10 ms per byte). True when one took every byte; a client
    // that fails is dropped.
    bool Write(const std::uint8_t* data, std::uint32_t count);
    // Any thread: ends every connection now (the reader lets them go and
    // listens or redials on).
    void DropConnections();

    // "tcp-listen 127.0.0.1:5020", with the port really bound.
    std::string Address() const;
    int Clients() const;

private:
    explicit TcpEndpoint(TcpEndpointAddress address, SecondClient policy) : m_address(std::move(address)), m_policy(policy) {}
    void Accept(const Note& note);
    void StartDial(Clock::time_point now);
    void FinishDial(const Note& note, Clock::time_point now);
    void DialFailed(int error, const Note& note, Clock::time_point now);
    // False when the client has gone: it is removed.
    bool ReadClient(int fd, ReceiveFramer& framer);
    void RemoveClient(int fd, const Note& note, Clock::time_point now);

    TcpEndpointAddress m_address;
    SecondClient m_policy;
    sockaddr_storage m_target {}; // where to listen or dial
    socklen_t m_targetLength = 0;
    UniqueFd m_listener;
    UniqueFd m_dialling;                // a dial under way
    Clock::time_point m_nextDial {};    // when to dial again, none under way
    std::string m_lastDialError;        // said once until a dial succeeds
    TcpClients<UniqueFd> m_clients;     // changed only on the reader
};

// Whether Open could succeed now, asking only: a listener's address binds,
// a dialler's resolves (its dial is the open's own).
bool TcpEndpointAvailable(const std::string& device);
// Why the endpoint does not open now, in one sentence.
std::string ExplainTcpEndpointFailure(const std::string& device);
