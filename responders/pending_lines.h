#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

// A window's log pane's lines on their way from the reader threads to the UI
// thread, which takes them in batches: while the UI thread is held up only
// the newest `capacity` lines wait, all the pane would show. `Line` is the
// pane's own text type, so a line is converted once, on the reader's thread.
// Both windows' panes (app/log_view.h, win32/log_pane.h) keep theirs here.
template <class Line>
class PendingLines {
public:
    explicit PendingLines(std::size_t capacity) : m_capacity(capacity) {}
    PendingLines(const PendingLines&) = delete;
    PendingLines& operator=(const PendingLines&) = delete;

    // Any thread. True for the first line since the last Take: the caller
    // sends the UI thread a flush, one for the whole batch.
    bool Push(Line line)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(line));
        if (m_lines.size() > m_capacity)
            m_lines.pop_front();
        if (m_flushQueued)
            return false;
        m_flushQueued = true;
        return true;
    }

    // UI thread: every waiting line, oldest first. Only the swap is under the
    // lock: a reader thread never waits for the pane's insert.
    std::deque<Line> Take()
    {
        std::deque<Line> lines;
        const std::lock_guard<std::mutex> lock(m_mutex);
        lines.swap(m_lines);
        m_flushQueued = false;
        return lines;
    }

private:
    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::deque<Line> m_lines;  // oldest first
    bool m_flushQueued = false; // a flush is on its way to the UI thread
};
