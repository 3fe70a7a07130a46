/*
 * Carries tasks to the dialog's thread by two routes: Post sends a heap task inside a window
 * message, and Later keeps one in m_timers under a timer id. Handle takes either back out and runs
 * it. Attach comes first, since without a dialog Post drops its task and Later refuses.
 */
#include "win32/ui_thread.h"

#include <memory>

using Task = std::function<void()>;

void UiThread::Attach(HWND dialog)
{
    m_dialog = dialog;
}

void UiThread::Post(Task task)
{
    auto heapTask = std::make_unique<Task>(std::move(task));
    const HWND dialog = m_dialog;
    if (dialog && ::PostMessageW(dialog, WM_RUN_TASK, 0, reinterpret_cast<LPARAM>(heapTask.get())))
        heapTask.release(); // the message owns it now
}

bool UiThread::Later(int milliseconds, Task task)
{
    const HWND dialog = m_dialog;
    // The range holds 0xA000 ids; refusing once all are taken guarantees that the search below
    // ends.
    if (!dialog || m_timers.size() > kLastTimer - kFirstTimer)
        return false;
    // The next id round the range that no waiting task holds.
    UINT_PTR id = m_nextTimer;
    while (m_timers.count(id))
        id = id == kLastTimer ? kFirstTimer : id + 1;
    m_nextTimer = id == kLastTimer ? kFirstTimer : id + 1;
    if (!::SetTimer(dialog, id, static_cast<UINT>(milliseconds), nullptr))
        return false;
    m_timers.emplace(id, std::move(task));
    return true;
}

bool UiThread::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_RUN_TASK) {
        const std::unique_ptr<Task> task(reinterpret_cast<Task*>(lParam));
        (*task)();
        return true;
    }
    if (message != WM_TIMER)
        return false;
    const auto it = m_timers.find(static_cast<UINT_PTR>(wParam));
    if (it == m_timers.end())
        return false;
    ::KillTimer(m_dialog, it->first);
    // Out of the map before it runs, so the task may itself call Later or Detach.
    const Task task = std::move(it->second);
    m_timers.erase(it);
    task();
    return true;
}

// After both ports are closed: no reader posts any more.
void UiThread::Detach()
{
    // Nulled before the draining, so a Post that reads it afterwards queues nothing.
    const HWND dialog = m_dialog.exchange(nullptr);
    if (!dialog)
        return;
    for (const auto& timer : m_timers)
        ::KillTimer(dialog, timer.first);
    m_timers.clear();
    MSG msg;
    while (::PeekMessageW(&msg, dialog, WM_RUN_TASK, WM_RUN_TASK, PM_REMOVE))
        delete reinterpret_cast<Task*>(msg.lParam);
}
