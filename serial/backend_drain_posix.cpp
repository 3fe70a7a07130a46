#include "serial/backend_drain_posix.h"

#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <termios.h>

BackendDrain::BackendDrain(int backendSide, const std::string& ptyPath, std::chrono::milliseconds maxWait)
    : m_backendSide(backendSide), m_maxWait(maxWait), m_opens(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    // Without the watch only the age rule applies.
    if (m_opens.valid() && ::inotify_add_watch(m_opens.get(), ptyPath.c_str(), IN_OPEN) < 0)
        m_opens.reset();
    m_thread = std::thread(&BackendDrain::Run, this);
}

BackendDrain::~BackendDrain()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    Wake();
    m_thread.join();
}

BackendDrain::Writing::Writing(BackendDrain* drain) : m_drain(drain)
{
    if (!m_drain)
        return;
    std::lock_guard<std::mutex> lock(m_drain->m_mutex);
    m_drain->FlushIfDue(m_drain->TakeOpenEvents());
    m_drain->m_writing = true;
}

BackendDrain::Writing::~Writing()
{
    if (!m_drain)
        return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_drain->m_mutex);
        m_drain->m_writing = false;
        m_drain->m_unread = true;
        m_drain->m_lastWrite = Clock::now();
        wake = !m_drain->m_timedWait;
    }
    if (wake)
        m_drain->Wake();
}

void BackendDrain::Wake()
{
    const std::uint64_t one = 1;
    (void)::write(m_wake.get(), &one, sizeof one);
}

// Reads every pending open event; true when there was one.
bool BackendDrain::TakeOpenEvents()
{
    if (!m_opens.valid())
        return false;
    bool opened = false;
    alignas(inotify_event) char events[1024];
    while (::read(m_opens.get(), events, sizeof events) > 0)
        opened = true;
    return opened;
}

void BackendDrain::FlushIfDue(bool opened)
{
    const bool aged = m_unread && Clock::now() - m_lastWrite >= m_maxWait;
    if (!opened && !aged)
        return;
    // The flush alone was seen to leave bytes that came back with the next
    // write (bytes still on their way into the queue); a read that finds the
    // queue empty first waits for those, so reading until nothing is left
    // drops them too.
    ::tcflush(m_backendSide, TCIFLUSH);
    std::uint8_t discard[256];
    while (::read(m_backendSide, discard, sizeof discard) > 0) {
    }
    m_unread = false;
}

int BackendDrain::WaitMilliseconds()
{
    if (!m_unread || m_writing)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_lastWrite + m_maxWait - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void BackendDrain::Run()
{
    for (;;) {
        int timeout = -1;
        bool watchOpens = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
            // While a write runs, its end (the wake) comes first.
            if (!m_writing)
                FlushIfDue(TakeOpenEvents());
            timeout = WaitMilliseconds();
            m_timedWait = timeout >= 0;
            watchOpens = !m_writing && m_opens.valid();
        }
        pollfd fds[2] = {{m_wake.get(), POLLIN, 0}, {watchOpens ? m_opens.get() : -1, POLLIN, 0}};
        if (::poll(fds, 2, timeout) > 0 && fds[0].revents) {
            std::uint64_t count = 0;
            (void)::read(m_wake.get(), &count, sizeof count);
        }
    }
}
