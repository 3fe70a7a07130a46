#include "tests/support/test_window.h"

#include "settings/profile_file.h"

void MapComPort(int n, const std::string& path)
{
    WriteProfileStrings("conn.ini", "Ports", {{"COM" + std::to_string(n), path}});
}

bool WaitFor(std::mutex& m, std::condition_variable& cv, const std::function<bool()>& done,
             std::chrono::milliseconds deadline)
{
    std::unique_lock<std::mutex> lock(m);
    // `done` is called with `m` held, so it may read the guarded state but must not lock `m`
    // itself.
    return cv.wait_for(lock, deadline, done);
}

TestWindow::TestWindow() = default;

void TestWindow::Attach(CChannelLink& link)
{
    link.SetLogSink(this);
    link.SetUiRunner(this);
    link.SetPollAnswerer(this);
}

void TestWindow::AppendLine(const std::string& line)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
        ++m_generation;
    }
    m_changed.notify_all();
}

void TestWindow::Post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_changed.notify_all();
}

void TestWindow::PostLater(int milliseconds, std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Keyed by due time, so the earliest is at begin(); a multimap lets two tasks share one
        // instant.
        m_timed.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds), std::move(task));
    }
    m_changed.notify_all();
}

ReplyPlan TestWindow::Answer(Line line, const ReceivedChunk& request)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_polls.push_back({line, line == Line::k485 ? request.data[0] : 0, m_lines.size()});
        ++m_generation;
    }
    m_changed.notify_all();
    return {};
}

bool TestWindow::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Noted before `done` runs unlocked, since `done` may call Lines() or Messages(),
            // which take the mutex. A line arriving meanwhile changes the generation, so the wait
            // below returns at once and the change is not missed.
            const auto seen = m_generation;
            lock.unlock();
            if (done())
                return true;
            lock.lock();
            // Timed tasks (port retries) count as queued once they are due.
            auto due = [&] { return !m_timed.empty() && m_timed.begin()->first <= std::chrono::steady_clock::now(); };
            const auto wake = m_timed.empty() ? end : std::min(end, m_timed.begin()->first);
            m_changed.wait_until(lock, wake, [&] { return !m_tasks.empty() || m_generation != seen || due(); });
            // Extracting the node allows the task to be moved out. It joins the back of the queue,
            // behind tasks already posted.
            if (due())
                m_tasks.push_back(std::move(m_timed.extract(m_timed.begin()).mapped()));
            // Queued tasks are still run after the deadline; only with nothing left does `done`
            // get its last look.
            if (m_tasks.empty() && m_generation == seen && std::chrono::steady_clock::now() >= end) {
                lock.unlock();
                return done();
            }
            if (m_tasks.empty())
                continue;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Run without the lock, so a task may post further tasks or log lines.
        task();
        task = nullptr; // a dropped task releases its waiter too
    }
}

std::vector<std::string> TestWindow::Lines()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<TestWindow::Poll> TestWindow::Polls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_polls;
}

bool HasTimeStamp(const std::string& line)
{
    // Checks the shape and not the ranges: "99:99:99" passes. Lines that are too short fail
    // through the size tests.
    auto digit = [&](std::size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
    return digit(0) && digit(1) && line.size() > 2 && line[2] == ':' && digit(3) && digit(4)
        && line.size() > 5 && line[5] == ':' && digit(6) && digit(7);
}
