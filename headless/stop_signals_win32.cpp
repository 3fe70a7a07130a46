#include "headless/stop_signals.h"

#include <windows.h>

#include <atomic>

namespace {

std::function<void()> g_onStop;
std::atomic<bool> g_stopped {false};
// Set once the program has closed its ports and is about to leave.
HANDLE g_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
// Windows ends the process about 5 s after a close, log-off or shut-down
// notice whatever the handler does; the ports close well within this.
constexpr DWORD kCloseWaitMs = 4500;

// Windows runs console control handlers on a thread of their own.
BOOL WINAPI OnConsoleControl(DWORD type)
{
    const bool interrupt = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
    const bool ending = type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
    if (!interrupt && !ending)
        return FALSE;
    const bool first = !g_stopped.exchange(true);
    if (interrupt && !first)
        return FALSE; // a second Ctrl+C ends the process at once (the system's handler)
    if (first && g_onStop)
        g_onStop();
    // The process ends when this returns: let the ports close first.
    if (ending)
        ::WaitForSingleObject(g_finished, kCloseWaitMs);
    return TRUE;
}

} // namespace

StopSignals::StopSignals() = default;

StopSignals::~StopSignals()
{
    ::SetEvent(g_finished);
    SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
}

void StopSignals::Watch(std::function<void()> onStop)
{
    g_onStop = std::move(onStop);
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}
