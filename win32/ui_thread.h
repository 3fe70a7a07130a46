#pragma once
#include "serial/channel_seams.h"

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>

// The dialog's thread as the channel links reach it: a task from any thread
// travels as a posted private message carrying the heap task; a task for
// later is a timer of the dialog. Tasks run in the dialog's message loop, one
// at a time, in posting order.
class UiThread : public UiRunner {
public:
    static constexpr UINT WM_RUN_TASK = WM_APP + 1;

    UiThread() = default;
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    // The dialog that runs the tasks; set before any port opens.
    void Attach(HWND dialog);
    // Any thread. A task that cannot be posted (the dialog is gone) is
    // dropped unrun, which releases whoever waits for it.
    void Post(std::function<void()> task) override;
    // UI thread: runs `task` after `milliseconds`, unless the dialog goes
    // first. False when no timer could be set (no dialog).
    bool Later(int milliseconds, std::function<void()> task);
    void PostLater(int milliseconds, std::function<void()> task) override { (void)Later(milliseconds, std::move(task)); }

    // The dialog's handling of WM_RUN_TASK and WM_TIMER; false for other
    // messages and timers.
    bool Handle(UINT message, WPARAM wParam, LPARAM lParam);
    // As the dialog goes: drops every task not yet run.
    void Detach();

private:
    std::atomic<HWND> m_dialog {nullptr};
    // Ids of the tasks for later, reused round the range: clear of the
    // dialog's own timers (0xF000 and up), and an id freed just now is not
    // taken again until the rest of the range has been.
    static constexpr UINT_PTR kFirstTimer = 0x5000;
    static constexpr UINT_PTR kLastTimer = 0xEFFF;
    std::map<UINT_PTR, std::function<void()>> m_timers;
    UINT_PTR m_nextTimer = kFirstTimer;
};
