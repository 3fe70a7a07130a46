/*
 * Carries a serial line's bytes over TCP on POSIX, either as a listener that takes peers in or as
 * a dialler that keeps one connection up. Open resolves the address and binds or dials, and Run
 * then polls the close descriptor, the listener or pending dial, and the clients, passing received
 * bytes and expired waits to the framer. Write and DropConnections never remove a client: they
 * shut its socket down, and Run meets the end of the stream and removes it. Open has to succeed
 * first, because Run works on the target and sockets it left behind.
 */
#include "serial/tcp_endpoint_posix.h"

#include "serial/receive_framer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;

// The most one recv takes, not a limit on a frame: poll reports whatever is left again in the next
// round.
constexpr std::size_t kReadBytes = 4096;
// The first dial waits this long on the opening thread; a slower answer is
// taken on the reader.
constexpr auto kFirstDialWait = std::chrono::milliseconds(200);
constexpr auto kRedialEvery = std::chrono::seconds(1);
constexpr int kBacklog = 4;

// Never negative, because poll takes a negative time-out as "wait for ever". Fractions are cut
// off: 1.9 ms left gives 1, and 0.9 ms gives 0, which Write treats as time run out.
int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// DialFailed compares these texts to tell whether a failure is news, so codes that share a text,
// such as ENETUNREACH and EHOSTUNREACH, count as the same failure.
std::string ErrorText(int error)
{
    switch (error) {
    case EADDRINUSE:
        return "the port is already taken (another program listens on it)";
    case EADDRNOTAVAIL:
        return "the host is no address of this machine";
    case EACCES:
    case EPERM:
        return "permission denied (a port below 1024 needs privileges)";
    case ECONNREFUSED:
        return "the connection was refused (nothing listens there)";
    case ETIMEDOUT:
        return "the dial timed out";
    case ENETUNREACH:
    case EHOSTUNREACH:
        return "the host cannot be reached";
    default:
        return std::strerror(error);
    }
}

std::string PeerText(const sockaddr_storage& address)
{
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        port = ntohs(v4.sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
        port = ntohs(v6.sin6_port);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

// The endpoint's address, resolved; nothing and `error` when the host is
// not known.
bool Resolve(const TcpEndpointAddress& address, sockaddr_storage& target, socklen_t& length, std::string& error)
{
    // The family stays unspecified, so the host may resolve to IPv4 or IPv6; StreamSocket later
    // follows the family found here.
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (address.listen ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    const int status = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
    if (status != 0 || !found) {
        error = address.Text() + ": the host is not known (" + ::gai_strerror(status) + ")";
        return false;
    }
    // Only the first address found is used, even when the host has several. It is copied because
    // the list is freed before the caller binds or dials.
    std::memcpy(&target, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    ::freeaddrinfo(found);
    return true;
}

// Non-blocking from the start, so that connect returns at once and the reader never hangs on one
// socket. Close-on-exec keeps a child process from holding the port or a connection open.
UniqueFd StreamSocket(int family)
{
    return UniqueFd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

// Each byte the timeline paces out leaves at once, not when the stack
// would have gathered more. A peer that vanished without a close (power
// cut, cable pulled) is found by keep-alive probes within about a minute,
// so SecondClient=refuse never keeps the line for a dead backend.
void SetUpConnection(int fd)
{
    // With these numbers a silent peer is given up after 30 s idle plus 4 probes 5 s apart, 50 s
    // in all. Failures to set an option are ignored, as the connection carries bytes without them.
    const int on = 1, idle = 30, interval = 5, probes = 4;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// A listener bound to `target`; invalid and `error` set when it is not.
UniqueFd Listen(const TcpEndpointAddress& address, const sockaddr_storage& target, socklen_t length, std::string& error)
{
    UniqueFd fd = StreamSocket(target.ss_family);
    const int on = 1;
    // Only lets a restarted run bind beside connections of the last one
    // still closing; a second listener is still refused.
    if (fd.valid())
        (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The tests stop at the first step that fails, so errno belongs to that step.
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&target), length) != 0
        || ::listen(fd.get(), kBacklog) != 0) {
        error = address.Text() + ": " + ErrorText(errno);
        return {};
    }
    return fd;
}

} // namespace

std::unique_ptr<TcpEndpoint> TcpEndpoint::Open(const std::string& device, SecondClient policy, std::string& error)
{
    const auto address = ParseTcpEndpoint(device, error);
    if (!address)
        return nullptr;
    // Built with new because the constructor is private, out of reach of make_unique.
    std::unique_ptr<TcpEndpoint> endpoint(new TcpEndpoint(*address, policy));
    if (!Resolve(*address, endpoint->m_target, endpoint->m_targetLength, error))
        return nullptr;
    if (address->listen) {
        endpoint->m_listener = Listen(*address, endpoint->m_target, endpoint->m_targetLength, error);
        if (!endpoint->m_listener.valid())
            return nullptr;
        // The port really bound (the same, unless the system chose it).
        sockaddr_storage bound {};
        // With port 0 asked for, bind picks a free port and only getsockname tells which.
        // Address() shows it from m_target; if the query fails, the address as resolved stays
        // there.
        socklen_t length = sizeof bound;
        if (::getsockname(endpoint->m_listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
            endpoint->m_target = bound;
            endpoint->m_targetLength = length;
        }
        return endpoint;
    }
    const auto now = Clock::now();
    endpoint->StartDial(now);
    if (!endpoint->m_dialling.valid()) {
        error = address->Text() + ": " + ErrorText(errno);
        return nullptr;
    }
    // Zero means the wait ran out with no answer, and m_dialling stays set for Run to poll. Being
    // writable does not tell success from refusal; SO_ERROR does.
    pollfd out = {endpoint->m_dialling.get(), POLLOUT, 0};
    if (::poll(&out, 1, static_cast<int>(kFirstDialWait.count())) == 0)
        return endpoint; // still under way: the reader takes its answer
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(endpoint->m_dialling.get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0)
        failure = errno;
    // A first dial that fails within the wait fails the whole open, whereas one that fails later,
    // in Run, is only noted and tried again.
    if (failure != 0) {
        error = address->Text() + ": " + ErrorText(failure);
        return nullptr;
    }
    // The empty note keeps the opening thread from reporting "connected"; FinishDial checks for
    // it.
    endpoint->FinishDial({}, now);
    return endpoint;
}

TcpEndpoint::~TcpEndpoint() = default;

// Sets the next dial's time before trying, so even a dial that fails at once is not repeated
// within the second. Afterwards m_dialling is valid when the dial is connected or under way;
// otherwise it is invalid and errno holds the reason for the caller.
void TcpEndpoint::StartDial(Clock::time_point now)
{
    m_nextDial = now + kRedialEvery;
    m_dialling = StreamSocket(m_target.ss_family);
    if (!m_dialling.valid())
        return;
    if (::connect(m_dialling.get(), reinterpret_cast<const sockaddr*>(&m_target), m_targetLength) != 0
        && errno != EINPROGRESS) {
        // Closing the socket may overwrite errno, which the callers still read.
        const int error = errno;
        m_dialling.reset();
        errno = error;
    }
}

// Takes the answer of a dial that poll reported. Only a connected socket joins the clients; a
// failed one goes to DialFailed, which plans the next try.
void TcpEndpoint::FinishDial(const Note& note, Clock::time_point now)
{
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(m_dialling.get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0)
        failure = errno;
    if (failure != 0) {
        DialFailed(failure, note, now);
        return;
    }
    SetUpConnection(m_dialling.get());
    // Forgotten on success, so that the same failure after a later loss is told again.
    m_lastDialError.clear();
    m_clients.Add(std::move(m_dialling), m_address.host + ":" + std::to_string(m_address.port));
    if (note)
        note(m_address.Text() + ": connected");
}

// Counts the second anew from the failure and tells only a change of reason: a backend that
// refuses once a second for an hour gives one line, and a later time-out gives another.
void TcpEndpoint::DialFailed(int error, const Note& note, Clock::time_point now)
{
    m_dialling.reset();
    m_nextDial = now + kRedialEvery;
    const std::string text = ErrorText(error);
    if (text != m_lastDialError && note)
        note(DialFailedLine(m_address, text));
    m_lastDialError = text;
}

void TcpEndpoint::Accept(const Note& note)
{
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    // The flags are given here because on Linux an accepted socket does not inherit the listener's
    // non-blocking mode.
    UniqueFd fd(::accept4(m_listener.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid())
        return; // gone before it was taken, or out of descriptors: it may dial again
    SetUpConnection(fd.get());
    const std::string who = PeerText(peer);
    // Told outside the list's lock: a writer waiting for it never waits for a pane.
    for (const std::string& line : m_clients.Admit(std::move(fd), who, m_policy, m_address))
        note(line);
}

bool TcpEndpoint::ReadClient(int fd, ReceiveFramer& framer)
{
    std::uint8_t buffer[kReadBytes];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // Nothing to read after all, or a signal came in between: the client stays. Any other error
    // counts as gone, as does the end of the stream below.
    if (got < 0)
        return errno == EAGAIN || errno == EINTR;
    if (got == 0)
        return false;
    framer.Feed(buffer, static_cast<std::size_t>(got), Clock::now());
    return true;
}

void TcpEndpoint::RemoveClient(int fd, const Note& note, Clock::time_point now)
{
    const auto peer = m_clients.Remove(fd);
    if (!peer)
        return;
    note(ClientGoneLine(m_address, *peer));
    // The next round of Run finds no client and dials without waiting; StartDial then moves the
    // time on by a second.
    if (!m_address.listen)
        m_nextDial = now; // at once, then once a second
}

void TcpEndpoint::Run(int closeFd, ReceiveFramer& framer, const Note& note)
{
    // An empty function stands in for a missing note, since Accept and RemoveClient call theirs
    // unchecked.
    const Note say = note ? note : [](const std::string&) {};
    std::vector<pollfd> fds;
    for (;;) {
        const auto now = Clock::now();
        // Only this thread changes the list, so it reads it without the lock.
        const bool dialNext = !m_address.listen && !m_dialling.valid() && m_clients.OnReader().empty();
        std::optional<Clock::duration> left = framer.TimeLeft(now);
        // The earlier deadline wins: with 3 ms left for the framer and 400 ms to the next dial,
        // the wait is 3 ms. A dial already due gives zero, not a negative time.
        if (dialNext)
            left = std::min<Clock::duration>(left.value_or(Clock::duration::max()), std::max(m_nextDial - now, Clock::duration::zero()));
        // Rebuilt each round, as clients come and go. Slot 0 is the close descriptor, then come
        // the listener or the pending dial, and the clients start at firstClient.
        fds.assign({{closeFd, POLLIN, 0}});
        if (m_listener.valid())
            fds.push_back({m_listener.get(), POLLIN, 0});
        if (m_dialling.valid())
            fds.push_back({m_dialling.get(), POLLOUT, 0});
        const std::size_t firstClient = fds.size();
        for (const auto& c : m_clients.OnReader())
            fds.push_back({c.handle.get(), POLLIN, 0});
        timespec ts {};
        // Passed in finer steps than poll's milliseconds, as the framer's waits may be short: 1750
        // µs becomes 0 s and 1,750,000 ns. With no deadline the null pointer below waits without
        // end.
        if (left) {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(*left).count();
            ts.tv_sec = static_cast<time_t>(us / 1000000);
            ts.tv_nsec = static_cast<long>(us % 1000000) * 1000;
        }
        const int ready = ::ppoll(fds.data(), fds.size(), left ? &ts : nullptr, nullptr);
        if (ready < 0 && errno == EINTR)
            continue;
        // Tested first, so closing wins over bytes that became readable in the same round.
        if (ready > 0 && fds[0].revents != 0)
            return;
        const auto woke = Clock::now();
        if (ready == 0) {
            // As on a terminal: bytes that came after the wait ended go in
            // first, next round.
            bool pending = false;
            for (std::size_t i = firstClient; i < fds.size(); ++i) {
                pollfd in = {fds[i].fd, POLLIN, 0};
                pending = pending || ::poll(&in, 1, 0) > 0;
            }
            if (!pending)
                framer.Expire(woke);
            // The framer's deadline may have ended the wait before the dial was due, so the time
            // is checked again.
            if (dialNext && woke >= m_nextDial) {
                StartDial(woke);
                if (!m_dialling.valid())
                    DialFailed(errno, say, woke);
            }
            continue;
        }
        if (ready < 0)
            continue; // no descriptor here is one poll refuses
        std::vector<int> gone;
        for (std::size_t i = firstClient; i < fds.size(); ++i)
            if (fds[i].revents != 0 && !ReadClient(fds[i].fd, framer))
                gone.push_back(fds[i].fd);
        // Done before the listener is served, so a peer that reconnects in the round its old
        // connection ended is not weighed against that one by the second-client policy.
        for (int fd : gone)
            RemoveClient(fd, say, woke);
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

bool TcpEndpoint::Write(const std::uint8_t* data, std::uint32_t count)
{
    // One deadline for all clients together: 8 bytes give 1080 ms, and a slow client uses up the
    // time of those after it. Each still gets one send, as the clock is read only after a send
    // falls short. The ull keeps 10 * count from overflowing 32 bits.
    const auto deadline = Clock::now() + std::chrono::milliseconds(1000 + 10ull * count);
    bool anyWhole = false;
    m_clients.ForEach([&](int fd) {
        std::uint32_t done = 0;
        while (done < count) {
            // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which by default
            // ends the process.
            const ssize_t n = ::send(fd, data + done, count - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::uint32_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            pollfd out = {fd, POLLOUT, 0};
            const int wait = MillisecondsLeft(deadline);
            if ((n < 0 && errno != EAGAIN) || wait == 0 || ::poll(&out, 1, wait) <= 0
                || (out.revents & (POLLERR | POLLHUP | POLLNVAL)))
                break;
        }
        // A client that took only part of the bytes is cut off, since the next write would run on
        // from a broken frame. It is shut down and not closed, because the reader may still be
        // polling the descriptor. A count of zero is whole for any client.
        if (done == count)
            anyWhole = true;
        else
            ::shutdown(fd, SHUT_RDWR); // the reader sees it end and lets it go
    });
    return anyWhole;
}

// A dial still under way is not touched, as it is not among the clients yet.
void TcpEndpoint::DropConnections()
{
    m_clients.ForEach([](int fd) { ::shutdown(fd, SHUT_RDWR); });
}

std::string TcpEndpoint::Address() const
{
    // After Open, m_target holds the bound or resolved address, and nothing changes it later.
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
    socklen_t length = 0;
    if (!address || !Resolve(*address, target, length, error))
        return false;
    // The trial listener lasts only until this return, which gives the port back for the real
    // open.
    return !address->listen || Listen(*address, target, length, error).valid();
}

std::string ExplainTcpEndpointFailure(const std::string& device)
{
    std::string error;
    // A real open, not a check: a listener takes the port for a moment, and a dialler connects and
    // may wait up to 200 ms. Whatever it opened is closed on return. If the cause has passed by
    // now, the answer is "no failure".
    const auto endpoint = TcpEndpoint::Open(device, SecondClient::Refuse, error);
    return endpoint ? "no failure" : WithoutEndpointName(device, error); // the caller names the endpoint already
}
