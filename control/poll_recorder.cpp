/*
 * Counts finished polls under one mutex, then passes each event to the figures and the log.
 * Snapshot, Polls and WaitForPolls read those counts under the same mutex, and PollDone and Stop
 * wake the waiters.
 */
#include "control/poll_recorder.h"

void PollRecorder::PollDone(const PollEvent& event)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool faulted = event.outcome == PollEvent::Outcome::Faulted;
        if (event.poll.line == 0)
            ++m_counts.sentByHand;
        else if (event.channel == Channel::k232) {
            ++m_counts.polls232;
            m_counts.faulted232 += faulted;
        } else {
            ++m_counts.polls485;
            // The mask keeps the index inside the 256 entries.
            AddressCounts& a = m_counts.addresses[static_cast<std::size_t>(event.address) & 0xFF];
            ++a.polls;
            a.faulted += faulted;
            if (event.sent)
                ++a.answered; // something went out, faulted or not
            else
                ++a.unanswered; // no slot, a silent fault, or a failed write
        }
    }
    m_figures.Done(event);
    m_polled.notify_all();
    if (m_log)
        m_log->Write(event, m_scenarioTime ? m_scenarioTime(event.requestEnd) : std::nullopt);
}

PollRecorder::Counts PollRecorder::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}

unsigned long PollRecorder::Polls(Channel channel) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return channel == Channel::k232 ? m_counts.polls232 : m_counts.polls485;
}

bool PollRecorder::WaitForPolls(Channel channel, unsigned long polls, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A reference, so the condition below sees the live count at each wake-up. A total already
    // reached returns at once.
    const unsigned long& count = channel == Channel::k232 ? m_counts.polls232 : m_counts.polls485;
    return m_polled.wait_for(lock, timeout, [&] { return m_stopped || count >= polls; }) && !m_stopped;
}

void PollRecorder::Stop()
{
    {
        // Set under the mutex, so a waiter between its check and its sleep cannot miss the
        // wake-up.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_polled.notify_all();
}
