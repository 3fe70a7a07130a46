#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// The window-free stand-in for the UI thread: the thread that runs Run()
// takes posted tasks one at a time, in posting order, as a message loop does.
class UiTaskQueue {
public:
    // Any thread.
    void Post(std::function<void()> task);
    // Runs tasks until Stop; the calling thread becomes the UI thread.
    void Run();
    // Any thread: Run returns after the task it is running, if any.
    void Stop();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopped = false;
};
