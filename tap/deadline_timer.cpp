#include "tap/deadline_timer.h"

DeadlineTimer::DeadlineTimer(Expired expired) : m_expired(std::move(expired)), m_thread([this] { Run(); }) {}

DeadlineTimer::~DeadlineTimer()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_one();
    m_thread.join();
}

void DeadlineTimer::Arm(Clock::time_point deadline, unsigned long ticket)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_deadline = deadline;
        m_ticket = ticket;
    }
    m_changed.notify_one();
}

void DeadlineTimer::Disarm()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_deadline.reset();
    }
    m_changed.notify_one();
}

void DeadlineTimer::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (!m_deadline) {
            m_changed.wait(lock);
            continue;
        }
        if (Clock::now() < *m_deadline) {
            m_changed.wait_until(lock, *m_deadline);
            continue; // re-armed, disarmed, stopping, or due: looked at again
        }
        const unsigned long ticket = m_ticket;
        m_deadline.reset();
        // Unlocked: the callback may arm the next deadline.
        lock.unlock();
        m_expired(ticket);
        lock.lock();
    }
}
