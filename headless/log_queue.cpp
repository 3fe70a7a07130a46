#include "headless/log_queue.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

struct LogQueue::State {
    State(std::unique_ptr<TextSink> s, std::size_t c) : sink(std::move(s)), capacity(c) {}

    // The writer's loop: takes everything queued at once, so that a gap is
    // always after the last line taken and before the next one queued.
    void Write();

    std::unique_ptr<TextSink> sink;
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    unsigned long long dropped = 0; // since the writer last took the queue
    bool idle = false; // the writer waits for lines: a new one must wake it
    bool closing = false;
    bool finished = false;
};

// After each write the writer rests this long before it looks again, so a
// flood of polls is written in a few batches a second, not a wake per line;
// a line after a quiet spell is written at once.
constexpr std::chrono::milliseconds kWriterRest {20};

void LogQueue::State::Write()
{
    bool sinkGone = false;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        idle = true;
        changed.wait(lock, [this] { return closing || !lines.empty() || dropped > 0; });
        idle = false;
        if (lines.empty() && dropped == 0)
            break; // closing and all written
        std::vector<std::string> batch;
        batch.swap(lines);
        const unsigned long long gap = dropped;
        bytes = 0;
        dropped = 0;
        lock.unlock();
        std::string text;
        for (const std::string& line : batch)
            text += line;
        if (gap > 0)
            text += GapLine(gap);
        sinkGone = sinkGone || !sink->Write(text);
        lock.lock();
        changed.wait_for(lock, kWriterRest, [this] { return closing; });
    }
    finished = true;
    changed.notify_all();
}

LogQueue::LogQueue(std::unique_ptr<TextSink> sink, std::size_t capacity, std::chrono::milliseconds drainTime)
    : m_state(std::make_shared<State>(std::move(sink), capacity)), m_drainTime(drainTime)
{
    std::thread([state = m_state] { state->Write(); }).detach();
}

LogQueue::~LogQueue()
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->closing = true;
    m_state->changed.notify_all();
    // The writer holds its own share of the state: whether it finishes in
    // time or not, nothing it touches goes away under it.
    m_state->changed.wait_for(lock, m_drainTime, [this] { return m_state->finished; });
}

namespace {

// The queue this thread holds, and whether its writer is owed a wake.
thread_local const void* t_held = nullptr;
thread_local bool t_wakeOwed = false;

} // namespace

void LogQueue::Hold()
{
    t_held = m_state.get();
    t_wakeOwed = false;
}

void LogQueue::Release()
{
    if (t_held != m_state.get())
        return;
    t_held = nullptr;
    if (std::exchange(t_wakeOwed, false))
        m_state->changed.notify_one();
}

void LogQueue::Push(std::string line)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        State& s = *m_state;
        // Once a line is dropped, the rest wait for the writer too: the gap
        // line then stands where every missing line was.
        if (s.dropped > 0 || s.bytes + line.size() > s.capacity) {
            ++s.dropped;
            return;
        }
        s.bytes += line.size();
        s.lines.push_back(std::move(line));
        wake = s.idle;
    }
    if (!wake)
        return;
    if (t_held == m_state.get())
        t_wakeOwed = true;
    else
        m_state->changed.notify_one();
}

std::string LogQueue::GapLine(unsigned long long dropped)
{
    return "--- " + std::to_string(dropped) + " log lines dropped here: standard output was not being read\n";
}
