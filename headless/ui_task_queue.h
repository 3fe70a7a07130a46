#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

// The window-free stand-in for the UI thread: the thread that runs Run()
// takes posted tasks one at a time, in posting order, as a message loop does;
// delayed tasks run when their time has come.
class UiTaskQueue {
public:
    using Clock = std::chrono::steady_clock;

    // Any thread.
    void Post(std::function<void()> task);
    void PostLater(std::chrono::milliseconds delay, std::function<void()> task);
    // Runs tasks until Stop; the calling thread becomes the UI thread.
    void Run();
    // Any thread: Run returns after the task it is running, if any.
    void Stop();

private:
    // The next task to run, or none once stopped.
    std::function<void()> Next();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    std::multimap<Clock::time_point, std::function<void()>> m_timed;
    bool m_stopped = false;
};
