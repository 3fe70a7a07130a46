#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// One deadline at a time, on a thread of its own: `expired(ticket)` runs on
// that thread once the armed deadline has passed, unless it was armed anew
// or disarmed before. Waits on a condition variable, never in steps.
class DeadlineTimer {
public:
    using Clock = std::chrono::steady_clock;
    using Expired = std::function<void(unsigned long ticket)>;

    explicit DeadlineTimer(Expired expired);
    // Ends the thread; a deadline still armed never runs.
    ~DeadlineTimer();
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    // Any thread, the expired callback's too.
    void Arm(Clock::time_point deadline, unsigned long ticket);
    void Disarm();

private:
    void Run();

    Expired m_expired;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Clock::time_point> m_deadline; // under m_mutex
    unsigned long m_ticket = 0;                  // under m_mutex
    bool m_stopping = false;                     // under m_mutex
    std::thread m_thread;
};
