/*
 * Posts a task to the UI thread and blocks the caller until the task has run, was dropped unrun,
 * or Abandon is called. Each call waits on its own ticket, which a guard held by the posted
 * function marks finished. Mutex, condition variable and flags sit in one shared State, which the
 * queued function keeps alive. Rearm makes calls wait again.
 */
#include "serial/ui_handoff.h"

namespace {

struct Ticket {
    bool finished = false; // guarded by the state's mutex
};

// Marks its ticket finished when the task has run, or when the UI drops the
// task unrun (its target window is gone), so the waiter never waits in vain.
struct UiHandoffGuard {
    UiHandoffGuard(std::shared_ptr<void> state, std::mutex& m, std::condition_variable& c,
                   std::shared_ptr<Ticket> t)
        : keepAlive(std::move(state)), mutex(m), changed(c), ticket(std::move(t))
    {
    }
    UiHandoffGuard(const UiHandoffGuard&) = delete;
    UiHandoffGuard& operator=(const UiHandoffGuard&) = delete;

    // Owns the state that the two references below point into, so they stay valid until the
    // destructor has run.
    std::shared_ptr<void> keepAlive;
    std::mutex& mutex;
    std::condition_variable& changed;
    std::shared_ptr<Ticket> ticket;

    void Finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ticket->finished = true;
        }
        changed.notify_all();
    }
    // After a task that ran, this is a second Finish, which only sets the flag again.
    ~UiHandoffGuard() { Finish(); }
};

} // namespace

void UiHandoff::RunAndWait(PostFn post, void* owner, Task task)
{
    const std::shared_ptr<State> state = m_state;
    auto ticket = std::make_shared<Ticket>();
    unsigned long generation;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->abandoned)
            return;
        generation = state->generation;
    }
    // std::function needs a copyable callable and the guard is not copyable, so the copies share
    // it and its destructor runs with the last one.
    auto guard = std::make_shared<UiHandoffGuard>(state, state->mutex, state->changed, ticket);
    post(owner, [state, generation, guard = std::move(guard), task = std::move(task)]() {
        bool live;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // The flag alone is not enough: a task queued in generation 3 that runs after Abandon
            // and Rearm finds abandoned false again, but generation 4.
            live = !state->abandoned && state->generation == generation;
        }
        task(live);
        // Releases the waiter now, whenever the UI gets round to destroying the function.
        guard->Finish();
    });

    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait(lock, [&] { return ticket->finished || state->abandoned; });
}

void UiHandoff::Abandon()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->abandoned = true;
    }
    m_state->changed.notify_all();
}

void UiHandoff::Rearm()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->abandoned = false;
    ++m_state->generation;
}
