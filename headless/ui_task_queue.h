#pragma once
#include "serial/channel_seams.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

// The window-free stand-in for the UI thread. UI work is whatever the window
// would do on its UI thread; here it runs on whichever thread holds the UI
// token: the thread in Run() for posted and delayed tasks, or a thread that
// runs a piece of UI work here (start-up, the end). One piece of UI work
// runs at a time, in order per thread.
class UiTaskQueue : public UiRunner {
public:
    using Clock = std::chrono::steady_clock;

    // Any thread.
    void Post(std::function<void()> task) override;
    void PostLater(std::chrono::milliseconds delay, std::function<void()> task);
    void PostLater(int milliseconds, std::function<void()> task) override
    {
        PostLater(std::chrono::milliseconds(milliseconds), std::move(task));
    }
    // Runs tasks until Stop; the calling thread is the UI thread.
    void Run();
    // Any thread: Run returns after the task it is running, if any.
    void Stop();

    // Any thread: runs `task` now when the token is free (or already this
    // thread's); false, not run, when another thread holds it.
    bool TryRunHere(const std::function<void()>& task);
    // Runs `task` now as UI work, waiting for the token.
    void RunHere(const std::function<void()>& task);
    // From UI work: runs `task` at once; from anywhere else: posts it.
    void RunOrPost(std::function<void()> task);

private:
    // The next task to run, or none once stopped.
    std::function<void()> Next();
    void RunHolding(const std::function<void()>& task);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    std::multimap<Clock::time_point, std::function<void()>> m_timed;
    bool m_stopped = false;

    std::mutex m_token; // held while UI work runs
    static thread_local bool t_holdsToken;
};
