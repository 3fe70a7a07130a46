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

void TransmitTimeline::SetWiring(const WireTiming& wiring)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wiring = wiring;
}

bool TransmitTimeline::Paced()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wiring.paced;
}

void TransmitTimeline::Reseed(unsigned seed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_random.seed(seed);
}

std::chrono::milliseconds TransmitTimeline::Draw(const MsRange& range)
{
    if (range.least >= range.most)
        return std::chrono::milliseconds(range.least); // nothing to draw: the sequence stays as it was
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(range.least, range.most)(m_random));
}

std::optional<TransmitTimeline::Clock::time_point> TransmitTimeline::LastReplyEnd(int sender)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_ends.find(sender);
    if (found == m_ends.end())
        return std::nullopt;
    return found->second;
}

void TransmitTimeline::Schedule(Reply reply)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (reply.parts.empty() || m_held) {
        lock.unlock();
        Outcome outcome;
        outcome.end = reply.parts.empty() ? End::AllSent : End::Cancelled;
        outcome.firstDue = reply.origin;
        if (reply.done)
            reply.done(outcome);
        return;
    }
    if (WritesAtOnce(reply)) {
        lock.unlock();
        WriteNow(reply);
        return;
    }
    Job job = Lay(reply);
    if (m_wiring.paced) {
        QueueBehind(job);
        if (m_wiring.bus)
            Collide(job);
    }
    m_ends[job.sender] = job.wire.back().due;
    m_jobs.push_back(std::move(job));
    if (!m_thread.joinable())
        m_thread = std::thread([this] { Run(); });
    lock.unlock();
    m_changed.notify_all();
}

// An unpaced line's reply that waits for nothing goes out on the caller's
// thread: the reply path then costs no hand-over, as before the timeline.
bool TransmitTimeline::WritesAtOnce(const Reply& reply) const
{
    return !m_wiring.paced
        && std::all_of(reply.parts.begin(), reply.parts.end(), [](const TimedBytes& p) { return p.after.count() == 0; });
}

void TransmitTimeline::WriteNow(Reply& reply)
{
    Outcome outcome;
    outcome.firstDue = reply.origin;
    bool any = false;
    for (const TimedBytes& part : reply.parts) {
        const auto count = static_cast<std::uint32_t>(part.bytes.size());
        if (!m_write(part.bytes.data(), count)) {
            outcome.end = End::SendFailed;
            break;
        }
        outcome.lastSent = Clock::now();
        if (!any)
            outcome.firstSent = outcome.lastSent;
        any = true;
        if (reply.done) // the bytes are kept only for whoever is told
            outcome.sent.insert(outcome.sent.end(), part.bytes.begin(), part.bytes.end());
        m_partSent(part.bytes.data(), count);
    }
    if (any) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ends[reply.sender] = outcome.lastSent;
    }
    if (reply.done)
        reply.done(outcome);
}

// Each byte's time: a part begins `after` the end of the one before; paced,
// each byte is off the wire a character time after the one before it.
TransmitTimeline::Job TransmitTimeline::Lay(const Reply& reply) const
{
    Job job;
    job.sender = reply.sender;
    job.done = reply.done;
    job.outcome.firstDue = reply.origin + reply.parts.front().after;
    Clock::time_point t = reply.origin;
    for (std::size_t p = 0; p < reply.parts.size(); ++p) {
        t += reply.parts[p].after;
        for (const std::uint8_t byte : reply.parts[p].bytes) {
            if (m_wiring.paced)
                t += std::chrono::duration_cast<Clock::duration>(m_wiring.character);
            job.wire.push_back({t, byte, p});
        }
    }
    if (job.wire.empty()) // parts without bytes: one empty slot keeps the job's end
        job.wire.push_back({t, 0, 0, true});
    return job;
}

// One sender's UART sends one thing at a time, and a point-to-point line
// has only one sender: a reply begins once the one before it is off the wire.
void TransmitTimeline::QueueBehind(Job& job)
{
    std::optional<Clock::time_point> busy;
    for (const Job& other : m_jobs)
        if (other.next < other.wire.size() && (other.sender == job.sender || !m_wiring.bus))
            busy = std::max(busy.value_or(other.wire.back().due), other.wire.back().due);
    if (!busy)
        return;
    const auto character = std::chrono::duration_cast<Clock::duration>(m_wiring.character);
    const Clock::duration shift = *busy + character - job.wire.front().due;
    if (shift.count() <= 0)
        return;
    for (Slot& slot : job.wire)
        slot.due += shift;
    job.outcome.firstDue += shift;
}

void TransmitTimeline::Collide(Job& job)
{
    const auto character = std::chrono::duration_cast<Clock::duration>(m_wiring.character);
    std::uniform_int_distribution<int> mask(1, 255);
    for (Job& other : m_jobs) {
        if (other.sender == job.sender)
            continue;
        for (Slot& mine : job.wire) {
            for (std::size_t i = other.next; i < other.wire.size(); ++i) {
                Slot& theirs = other.wire[i];
                const Clock::duration apart = mine.due > theirs.due ? mine.due - theirs.due : theirs.due - mine.due;
                if (theirs.lost || mine.lost || apart >= character)
                    continue;
                if (!theirs.flipped) {
                    theirs.byte = static_cast<std::uint8_t>(theirs.byte ^ mask(m_random));
                    theirs.flipped = true;
                }
                mine.lost = true;
                if (!job.outcome.collidedWith)
                    job.outcome.collidedWith = other.sender;
                if (!other.outcome.collidedWith)
                    other.outcome.collidedWith = job.sender;
            }
        }
    }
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
        m_changed.wait(lock, [this] { return !m_inFlight; });
        cancelled.swap(m_jobs);
    }
    m_changed.notify_all();
    for (Job& job : cancelled) {
        job.outcome.end = End::Cancelled;
        if (job.done)
            job.done(job.outcome);
    }
}

void TransmitTimeline::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_jobs.empty() || m_held) {
            m_changed.wait(lock);
            continue;
        }
        auto first = m_jobs.end();
        for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it)
            if (!Waits(it) && (first == m_jobs.end() || it->wire[it->next].due < first->wire[first->next].due))
                first = it;
        const Clock::time_point due = first->wire[first->next].due;
        if (due > Clock::now()) {
            m_changed.wait_until(lock, due); // or a new reply, a hold, the end
            continue;
        }
        SendNext(*first, lock);
    }
}

// A paced reply queued behind another of its sender (or of a point-to-point
// line) waits until that one is out, however late it runs.
bool TransmitTimeline::Waits(std::list<Job>::iterator job) const
{
    if (!m_wiring.paced)
        return false;
    for (auto before = m_jobs.begin(); before != job; ++before)
        if (before->sender == job->sender || !m_wiring.bus)
            return true;
    return false;
}

// Writes what of the job's part is due without the lock (paced: usually one
// byte; after a late wake-up, every byte whose time has come, so a reply
// never ends later than its wire time by more than one wake-up); a collision
// may meanwhile change only bytes after these.
void TransmitTimeline::SendNext(Job& job, std::unique_lock<std::mutex>& lock)
{
    std::vector<std::uint8_t> bytes;
    const std::size_t part = job.wire[job.next].part;
    const Clock::time_point now = Clock::now();
    while (job.next < job.wire.size() && job.wire[job.next].part == part && job.wire[job.next].due <= now) {
        const Slot& slot = job.wire[job.next++];
        if (!slot.lost)
            bytes.push_back(slot.byte);
    }
    while (job.next < job.wire.size() && job.wire[job.next].part == part && job.wire[job.next].lost)
        ++job.next;
    const bool partEnds = job.next == job.wire.size() || job.wire[job.next].part != part;
    m_inFlight = true;
    lock.unlock();
    const bool written = bytes.empty() || m_write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    const Clock::time_point at = Clock::now();
    if (written && !bytes.empty()) {
        if (job.outcome.sent.empty())
            job.outcome.firstSent = at;
        job.outcome.lastSent = at;
        job.outcome.sent.insert(job.outcome.sent.end(), bytes.begin(), bytes.end());
        job.partOut.insert(job.partOut.end(), bytes.begin(), bytes.end());
    }
    if (written && partEnds && !job.partOut.empty()) {
        m_partSent(job.partOut.data(), static_cast<std::uint32_t>(job.partOut.size()));
        job.partOut.clear();
    }
    lock.lock();
    m_inFlight = false;
    m_changed.notify_all();
    if (!written)
        job.outcome.end = End::SendFailed;
    if (!written || job.next == job.wire.size())
        Finish(job, lock);
}

// Takes the job off the list and tells how it went, without the lock.
void TransmitTimeline::Finish(Job& job, std::unique_lock<std::mutex>& lock)
{
    if (!job.outcome.sent.empty()) {
        m_ends[job.sender] = job.outcome.lastSent;
        // What waited behind it begins a character after its real end.
        const auto next = job.outcome.lastSent + std::chrono::duration_cast<Clock::duration>(m_wiring.character);
        for (Job& other : m_jobs)
            if (&other != &job && m_wiring.paced && (other.sender == job.sender || !m_wiring.bus))
                other.wire[other.next].due = std::max(other.wire[other.next].due, next);
    }
    std::list<Job> done;
    for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it)
        if (&*it == &job) {
            done.splice(done.begin(), m_jobs, it);
            break;
        }
    if (done.empty() || !done.front().done)
        return;
    lock.unlock();
    done.front().done(done.front().outcome);
    lock.lock();
}
