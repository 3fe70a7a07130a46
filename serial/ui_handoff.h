#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Runs a task on the UI thread for a reader thread and waits until it has
// run. The wait can be abandoned: a port's close abandons it before joining
// the reader, so a UI thread that waits for the reader (the close) and a
// reader that waits for the UI thread (a log line) can never deadlock.
class UiHandoff {
public:
    // Queues `task` for the UI thread; provided by the window.
    using PostFn = void (*)(void* owner, std::function<void()> task);

    // `live` tells the task, when it runs, whether the hand-off is still the
    // one it was queued in (not abandoned, not rearmed for another port).
    using Task = std::function<void(bool live)>;

    // Returns when the task has run, or at once when the hand-off is (or
    // becomes) abandoned; an abandoned task may still run later, or never.
    void RunAndWait(PostFn post, void* owner, Task task);

    // Releases every waiter; later calls return at once until Rearm.
    void Abandon();
    void Rearm();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool abandoned = false;
        unsigned long generation = 0; // bumped by every Rearm
    };
    // Shared with the queued task, which may outlive this object.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
