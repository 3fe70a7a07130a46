/*
 * Serves the control channel on a Unix-domain stream socket, with one accepting thread and one
 * thread per client. Listen removes a dead run's socket, binds and listens; Begin starts Accept,
 * which hands each connection to Serve, and Serve answers the complete lines it has before it
 * reads more. Both loops poll the stop eventfd beside their own descriptor. The destructor writes
 * to it once and nothing reads it back, so it stays readable for all the threads.
 */
#include "control/control_server.h"

#include "control/client_threads.h"
#include "serial/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

bool SocketAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, since one byte is needed for the closing zero,
    // which the cleared structure supplies.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

// A socket at `path` that nobody answers: left by a run that died.
bool IsStaleSocket(const std::string& path, const sockaddr_un& address)
{
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a socket does not count as stale and is
    // not unlinked.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    // A refused connection means the socket file is there but nobody listens. If the connection
    // succeeds or fails in another way, the file is left alone.
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe.valid() && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        && errno == ECONNREFUSED;
}

bool SendAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone into an error return, where SIGPIPE would by default end the whole program.
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

struct ControlServer::Platform {
    std::string path;
    UniqueFd listener;
    UniqueFd stop; // readable once the server goes
    std::thread acceptor;
    ino_t inode = 0; // of our socket: only that is removed at the end
    ClientThreads<UniqueFd> clients;

    void Accept(const Handler& handler);
    void Serve(int fd, const Handler& handler) const;
};

std::unique_ptr<ControlServer> ControlServer::Listen(const std::string& path, std::string& error)
{
    sockaddr_un address {};
    if (!SocketAddress(path, address)) {
        error = "the control socket path must be 1 to " + std::to_string(sizeof address.sun_path - 1) + " bytes long";
        return nullptr;
    }
    if (IsStaleSocket(path, address))
        ::unlink(path.c_str());
    auto p = std::make_unique<Platform>();
    p->path = path;
    p->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    p->stop.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Mode 0600 from the start: no moment in which another user could connect.
    const mode_t old = ::umask(0177);
    // bind creates the socket file, and 0777 without 0177 leaves 0600. The umask belongs to the
    // whole process, so it is put back straight afterwards.
    const int bound = p->listener.valid() ? ::bind(p->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) : -1;
    // Saved at once, before later calls can overwrite errno.
    const int bindError = errno;
    ::umask(old);
    if (bound != 0 || ::listen(p->listener.get(), 16) != 0 || !p->stop.valid()) {
        struct stat st {};
        if (bindError != EADDRINUSE)
            error = "cannot make the control socket " + path + ": " + std::strerror(bindError);
        else if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            error = "another running program answers on " + path;
        else
            error = path + " exists and is not a socket; remove it or choose another path";
        return nullptr;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        p->inode = st.st_ino;
    return std::unique_ptr<ControlServer>(new ControlServer(std::move(p)));
}

ControlServer::ControlServer(std::unique_ptr<Platform> platform) : m_platform(std::move(platform)) {}

void ControlServer::Begin(Platform& p, const Handler& handler)
{
    p.acceptor = std::thread([&p, &handler] { p.Accept(handler); });
}

void ControlServer::Platform::Accept(const Handler& handler)
{
    for (;;) {
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Checked before the listener, so no further client is taken once the server is going.
        // After an interrupted poll both revents are still 0, and the loop polls again.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd.valid())
            continue;
        // The client list owns the descriptor; Serve only borrows its number and must not close
        // it.
        clients.Add(std::move(fd), [this, &handler](const UniqueFd& client) { Serve(client.get(), handler); });
    }
}

void ControlServer::Platform::Serve(int fd, const Handler& handler) const
{
    std::string pending;
    bool open = true;
    while (open) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // At 0 the client has closed its side; a partial line still in `pending` is dropped
        // without a reply.
        if (n <= 0)
            return;
        // Once a send fails, `open` is false and the remaining lines of this batch are not given
        // to the handler, so their commands are not carried out.
        const bool fits = TakeLines(pending, buffer, static_cast<std::size_t>(n),
                                    [&](const std::string& line) { open = open && SendAll(fd, handler(line) + "\n"); });
        // Complete lines ahead of the overlong one have been answered by now, so this error comes
        // last.
        if (!fits) {
            SendAll(fd, "{\"ok\":false,\"error\":\"a line longer than 65536 bytes ends the connection\"}\n");
            // Ended now, not when the next client comes and this thread's
            // socket is let go.
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

ControlServer::~ControlServer()
{
    Platform& p = *m_platform;
    // An eventfd takes writes of eight bytes, hence the 64-bit value.
    const std::uint64_t one = 1;
    (void)!::write(p.stop.get(), &one, sizeof one);
    // Not joinable if Start was never called. The acceptor has to end first, since it adds to the
    // client list that EndAll walks.
    if (p.acceptor.joinable())
        p.acceptor.join();
    // Client threads may sit in a wait or a send: the stop event and the
    // shutdown end them.
    p.clients.EndAll([](const UniqueFd& client) { ::shutdown(client.get(), SHUT_RDWR); });
    // The inode is compared so that a socket someone else has since made at this path is not
    // removed.
    struct stat st {};
    if (::lstat(p.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == p.inode)
        ::unlink(p.path.c_str());
}
