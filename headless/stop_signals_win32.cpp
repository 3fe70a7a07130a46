#include "headless/stop_signals.h"

#include <windows.h>

#include <atomic>

namespace {

std::function<void()> g_onStop;
std::atomic<bool> g_stopped {false};

// Windows runs console control handlers on a thread of their own.
BOOL WINAPI OnConsoleControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT)
        return FALSE;
    if (!g_stopped.exchange(true) && g_onStop)
        g_onStop();
    return TRUE;
}

} // namespace

StopSignals::StopSignals() = default;

StopSignals::~StopSignals()
{
    SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
}

void StopSignals::Watch(std::function<void()> onStop)
{
    g_onStop = std::move(onStop);
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}
