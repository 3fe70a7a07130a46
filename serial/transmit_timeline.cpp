/*
 * Sends queued byte parts at their due times from one worker thread. Schedule adds a job to the
 * list; Run takes out the one due first, and SendNext writes a single part of it, then queues the
 * job again or reports its end. Hold cancels what is queued and waits out a write in progress. The
 * mutex guards the list and the flags, and is released around the send and done callbacks.
 */
#include "serial/transmit_timeline.h"

#include <algorithm>

TransmitTimeline::~TransmitTimeline()
{
    // Once m_stopping is set, Run leaves without looking at the list, so Hold empties it first and
    // gives each queued job its done call.
    Hold();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void TransmitTimeline::Schedule(std::vector<TimedBytes> parts, Done done)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (parts.empty() || m_held) {
            // Both cases end on the calling thread, unlocked so that done may itself call
            // Schedule.
            lock.unlock();
            done(parts.empty() ? End::AllSent : End::Cancelled, {});
            return;
        }
        Job job;
        job.due = Clock::now() + parts.front().after;
        job.parts = std::move(parts);
        job.done = std::move(done);
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
    }
    m_changed.notify_all();
}

void TransmitTimeline::Resume()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = false;
}

void TransmitTimeline::Hold()
{
    std::list<Job> cancelled;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_held = true;
        // A job being written is out of m_jobs, so the swap below misses it; SendNext sees this
        // count change instead. m_held would not do, as a Resume from another thread may clear it
        // before SendNext looks.
        ++m_cancels;
        cancelled.swap(m_jobs);
        m_changed.wait(lock, [this] { return !m_inFlight; });
    }
    m_changed.notify_all();
    for (Job& job : cancelled)
        job.done(End::Cancelled, std::move(job.sent));
}

void TransmitTimeline::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_jobs.empty()) {
            m_changed.wait(lock);
            continue;
        }
        const auto first = std::min_element(m_jobs.begin(), m_jobs.end(),
                                             [](const Job& a, const Job& b) { return a.due < b.due; });
        if (first->due > Clock::now()) {
            m_changed.wait_until(lock, first->due); // or a new job, a cancel, the end
            continue;
        }
        std::list<Job> taken;
        // Spliced out, so a Hold that swaps m_jobs cannot touch the job while SendNext works on it
        // unlocked.
        taken.splice(taken.begin(), m_jobs, first);
        SendNext(taken.front(), lock);
    }
}

// Writes the job's next part without the lock, then puts the job back for
// its next part or tells how it ended.
void TransmitTimeline::SendNext(Job& job, std::unique_lock<std::mutex>& lock)
{
    const unsigned long cancels = m_cancels;
    m_inFlight = true;
    lock.unlock();
    const TimedBytes& part = job.parts[job.next];
    const bool written = m_send(part.bytes.data(), static_cast<std::uint32_t>(part.bytes.size())) != 0;
    if (written)
        job.sent.insert(job.sent.end(), part.bytes.begin(), part.bytes.end());
    ++job.next;
    lock.lock();
    m_inFlight = false;
    const bool cancelled = m_cancels != cancels;
    m_changed.notify_all();
    if (written && !cancelled && job.next < job.parts.size()) {
        // Counted from the end of the write, not from the old due time: a part 50 ms after one
        // that was out at 130 ms is due at 180 ms.
        job.due = Clock::now() + job.parts[job.next].after;
        m_jobs.push_back(std::move(job));
        return;
    }
    // A cancel during the last part changes nothing: with three parts, next is 3 by then and the
    // job ends AllSent; during the second, next is 2 and it ends Cancelled.
    const End end = !written ? End::SendFailed : cancelled && job.next < job.parts.size() ? End::Cancelled : End::AllSent;
    lock.unlock();
    job.done(end, std::move(job.sent));
    lock.lock();
}
