/*
 * Moves bytes over a raw pseudo-terminal line for a test that plays the backend, with every wait
 * bounded by a timeout. The master end is non-blocking, so TryWrite, Read and Silent do their
 * waiting in poll; Write and WritePaced go through TryWrite. A pair made by the default
 * constructor holds both ends, while OpenBackendEnd opens a single existing path and leaves the
 * slave member empty. WaitTaken asks the slave end, so it needs a pair of the first kind.
 */
#include "tests/support/pty_pair.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>

PtyPair::PtyPair()
{
    int master = -1, slave = -1;
    char name[128] = {};
    termios raw {};
    ::cfmakeraw(&raw);
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    m_master.reset(master);
    m_slave.reset(slave);
    m_slavePath = name;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // A program the test starts must not hold the backend's end.
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
}

PtyPair::PtyPair(Existing, const std::string& path) : m_slavePath(path)
{
    // O_NOCTTY keeps the opened line from becoming the test's controlling terminal.
    m_master.reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios raw {};
    if (!m_master.valid() || ::tcgetattr(m_master.get(), &raw) != 0)
        throw std::runtime_error("cannot open " + path);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_master.get(), TCSANOW, &raw);
}

std::unique_ptr<PtyPair> PtyPair::OpenBackendEnd(const std::string& path)
{
    return std::unique_ptr<PtyPair>(new PtyPair(Existing {}, path));
}

void PtyPair::Write(const Bytes& bytes)
{
    if (!TryWrite(bytes, 5s))
        throw std::runtime_error("pty write stalled");
}

PacedWrite PtyPair::WritePaced(const Bytes& bytes, std::chrono::microseconds spacing)
{
    return WritePacedBy(bytes, spacing, [this](std::uint8_t byte) { Write({byte}); });
}

bool PtyPair::TryWrite(const Bytes& bytes, std::chrono::milliseconds timeout)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The line may take only part: if 4 of 10 bytes went, the next write starts at offset 4
        // with 6 left.
        const ssize_t n = ::write(m_master.get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // The timeout starts anew for each wait, so it limits one stall and not the whole
        // transfer.
        pollfd out = {m_master.get(), POLLOUT, 0};
        if (::poll(&out, 1, static_cast<int>(timeout.count())) <= 0)
            return false;
    }
    return true;
}

Bytes PtyPair::Read(std::size_t n, std::chrono::milliseconds deadline)
{
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (got.size() < n) {
        // Recomputed on each pass, so the deadline covers the whole read however many pieces
        // arrive.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd in = {m_master.get(), POLLIN, 0};
        // A negative timeout would make poll wait without end, hence the floor of 0.
        if (::poll(&in, 1, std::max(0, static_cast<int>(left.count()))) <= 0)
            break; // a zero deadline still takes what is already there
        std::uint8_t buf[4096];
        // Capped at what is still wanted, so later bytes stay queued for the next Read: n = 5000
        // takes at most 4096, then 904.
        const ssize_t r = ::read(m_master.get(), buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0)
            break;
        got.insert(got.end(), buf, buf + r);
    }
    return got;
}

bool PtyPair::Silent(std::chrono::milliseconds quiet)
{
    pollfd in = {m_master.get(), POLLIN, 0};
    // Only a timeout gives 0; data, a hang-up or a poll error all count as not silent.
    return ::poll(&in, 1, static_cast<int>(quiet.count())) == 0;
}


bool PtyPair::WaitTaken(std::chrono::milliseconds deadline)
{
    // The input queue of the terminal, seen through our own slave side.
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int queued = -1;
        // A failed ioctl counts as not yet taken, so the loop goes on to the deadline.
        if (::ioctl(m_slave.get(), FIONREAD, &queued) == 0 && queued == 0)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
