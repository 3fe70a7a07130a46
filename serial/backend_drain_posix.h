#pragma once
// POSIX only: a virtual port drops what no backend read, as a real line would
// have lost it.
#include "serial/unique_fd.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

// Watches the backend's end of a virtual port and flushes the bytes waiting
// there when a backend opens it anew, or when they have waited longer than
// `maxWait` since the last write. A backend that waits for a reply is woken
// the moment it arrives; bytes left unread beyond its time-out were awaited
// by nobody, and would otherwise reach the next reader as a stale reply.
class BackendDrain {
public:
    // `backendSide`: the descriptor Palisor holds of the backend's end, open
    // for as long as this object lives; `ptyPath`: that end's device path.
    BackendDrain(int backendSide, const std::string& ptyPath, std::chrono::milliseconds maxWait);
    ~BackendDrain();
    BackendDrain(const BackendDrain&) = delete;
    BackendDrain& operator=(const BackendDrain&) = delete;

    // Held around every write to the line: a flush never cuts a write, and
    // a backend that opened before the write loses only what came earlier.
    class Writing {
    public:
        explicit Writing(BackendDrain* drain);
        ~Writing();
        Writing(const Writing&) = delete;
        Writing& operator=(const Writing&) = delete;

    private:
        BackendDrain* m_drain;
    };

private:
    using Clock = std::chrono::steady_clock;

    void Run();
    int WaitMilliseconds();       // under m_mutex; -1: no deadline
    void FlushIfDue(bool opened); // under m_mutex
    bool TakeOpenEvents();        // under m_mutex
    void Wake();

    const int m_backendSide;
    const std::chrono::milliseconds m_maxWait;
    UniqueFd m_opens; // inotify: the backend's end opened
    UniqueFd m_wake;  // eventfd: a write ended (when needed), or stop
    std::mutex m_mutex;
    bool m_writing = false;
    bool m_unread = false; // written since the last flush
    bool m_stop = false;
    // The thread sleeps until a deadline and will see any later write
    // then: a write need not wake it (a flood of polls costs no wake each).
    bool m_timedWait = false;
    Clock::time_point m_lastWrite;
    std::thread m_thread;
};
