#include "headless/stop_signals.h"

#include "control/stop_mask_posix.h"

#include <pthread.h>

StopSignals::StopSignals()
{
    // Taken by the watcher's sigwait only; a closed stdout must not end the
    // replies.
    BlockStopSignals();
}

StopSignals::~StopSignals()
{
    if (m_watcher.joinable()) {
        pthread_kill(m_watcher.native_handle(), SIGTERM); // no-op once it has taken one
        m_watcher.join();
    }
}

void StopSignals::Watch(std::function<void()> onStop)
{
    m_watcher = std::thread([onStop = std::move(onStop)] {
        const sigset_t set = StopSignalSet();
        int signal = 0;
        if (sigwait(&set, &signal) == 0)
            onStop();
    });
}
