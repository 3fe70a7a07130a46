/*
 * Runs UI work handed in by several threads, one piece at a time. m_mutex guards the two task
 * lists and the stop flag and is free while a task runs, so a task may post more; m_token is held
 * for the length of a task. Post and PostLater fill the lists, and Run empties them through Next
 * until Stop.
 */
#include "headless/ui_task_queue.h"

thread_local bool UiTaskQueue::t_holdsToken = false;

void UiTaskQueue::Post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_changed.notify_one();
}

void UiTaskQueue::PostLater(std::chrono::milliseconds delay, std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timed.emplace(Clock::now() + delay, std::move(task));
    }
    m_changed.notify_one();
}

void UiTaskQueue::Run()
{
    // An empty function is Next's sign to stop, so a posted task must not be empty.
    while (std::function<void()> task = Next())
        RunHere(task);
}

bool UiTaskQueue::TryRunHere(const std::function<void()>& task)
{
    // Asked before the lock because a std::mutex must not be locked again by the thread that owns
    // it; nested UI work runs directly.
    if (t_holdsToken) {
        task();
        return true;
    }
    std::unique_lock<std::mutex> token(m_token, std::try_to_lock);
    if (!token.owns_lock())
        return false;
    RunHolding(task);
    return true;
}

void UiTaskQueue::RunHere(const std::function<void()>& task)
{
    if (t_holdsToken) {
        task();
        return;
    }
    std::lock_guard<std::mutex> token(m_token);
    RunHolding(task);
}

void UiTaskQueue::RunHolding(const std::function<void()>& task)
{
    t_holdsToken = true;
    // Clears the flag even when the task throws, and before the caller's lock gives the token
    // back.
    struct Release {
        ~Release() { t_holdsToken = false; }
    } release;
    task();
}

void UiTaskQueue::RunOrPost(std::function<void()> task)
{
    if (t_holdsToken)
        task();
    else
        Post(std::move(task));
}

std::function<void()> UiTaskQueue::Next()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Tested before the lists, so tasks still waiting at Stop are not run.
        if (m_stopped)
            return nullptr;
        // A due task joins the end of the posted ones: with A posted and B just due, this call
        // returns A and B waits its turn.
        if (!m_timed.empty() && m_timed.begin()->first <= Clock::now())
            m_tasks.push_back(std::move(m_timed.extract(m_timed.begin()).mapped()));
        if (!m_tasks.empty()) {
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            return task;
        }
        // A new task, an earlier deadline or Stop wakes either wait, and the loop then works out
        // afresh what to do.
        if (m_timed.empty())
            m_changed.wait(lock);
        else
            m_changed.wait_until(lock, m_timed.begin()->first);
    }
}

void UiTaskQueue::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
}
