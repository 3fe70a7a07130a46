#include "control/event_file.h"

#include "serial/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

struct EventFile::Os {
    UniqueFd fd;
    UniqueFd wake;
    bool regular = false;
    std::string rest; // of a line a pipe took in part
};

EventFile::EventFile(std::unique_ptr<Os> os) : m_os(std::move(os)) {}
EventFile::~EventFile() = default;

std::unique_ptr<EventFile> EventFile::Open(const std::string& path, std::string& error)
{
    // A log that cannot be written is said and lived with: a reader that
    // went away or a file size limit must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    auto os = std::make_unique<Os>();
    const int flags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    os->fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | flags, 0666));
    if (!os->fd.valid() && errno == ENXIO) // a FIFO nobody reads yet
        os->fd.reset(::open(path.c_str(), O_RDWR | flags));
    struct stat st {};
    if (!os->fd.valid() || ::fstat(os->fd.get(), &st) != 0) {
        error = "cannot write the event log " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    os->regular = S_ISREG(st.st_mode);
    if (os->regular && ::ftruncate(os->fd.get(), 0) != 0) {
        error = "cannot empty the event log " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (S_ISFIFO(st.st_mode)) {
        // Held open for reading too (never read): readers may come and go
        // without a write failing, and lines wait in the pipe for the next.
        UniqueFd both(::open(path.c_str(), O_RDWR | flags));
        if (both.valid())
            os->fd = std::move(both);
    }
    os->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!os->wake.valid()) {
        error = std::string("cannot start the event log: ") + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<EventFile>(new EventFile(std::move(os)));
}

namespace {

// Bytes written from the start of `text`, up to all; -1 with errno when the
// first write fails.
ssize_t WriteSome(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done ? static_cast<ssize_t>(done) : -1;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

EventFile::Put EventFile::Write(const std::string& line, std::string& why)
{
    Os& os = *m_os;
    if (!os.rest.empty()) {
        const ssize_t n = WriteSome(os.fd.get(), os.rest);
        if (n < 0)
            return errno == EAGAIN ? Put::Busy : (why = std::strerror(errno), Put::Failed);
        os.rest.erase(0, static_cast<std::size_t>(n));
        if (!os.rest.empty())
            return Put::Busy;
    }
    const off_t start = os.regular ? ::lseek(os.fd.get(), 0, SEEK_CUR) : 0;
    const ssize_t n = WriteSome(os.fd.get(), line);
    if (n == static_cast<ssize_t>(line.size()))
        return Put::Written;
    const int error = errno;
    if (n < 0 && error == EAGAIN)
        return Put::Busy;
    if (!os.regular && n > 0) {
        os.rest = line.substr(static_cast<std::size_t>(n)); // a pipe: the line is finished next
        return Put::Written;
    }
    // A full disk (or a size limit) took part of the line: cut it off, so
    // the file holds whole lines only.
    if (os.regular && n > 0 && start >= 0 && ::ftruncate(os.fd.get(), start) == 0)
        ::lseek(os.fd.get(), start, SEEK_SET);
    why = std::strerror(n < 0 ? error : ENOSPC);
    return Put::Failed;
}

void EventFile::WaitWritable()
{
    pollfd fds[2] = {{m_os->fd.get(), POLLOUT, 0}, {m_os->wake.get(), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    std::uint64_t wakes = 0;
    if (fds[1].revents & POLLIN)
        (void)!::read(m_os->wake.get(), &wakes, sizeof wakes); // one wake, one end of a wait
}

std::thread EventFile::StartWriter(std::function<void()> run)
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::thread writer(std::move(run)); // inherits the mask
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return writer;
}

void EventFile::Wake()
{
    const std::uint64_t one = 1;
    (void)!::write(m_os->wake.get(), &one, sizeof one);
}
