#include "headless/stop_signals.h"

#include <csignal>
#include <pthread.h>

namespace {

sigset_t StopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

StopSignals::StopSignals()
{
    // Taken by the watcher's sigwait only: no handler runs in the middle of
    // a reply, and every thread started later inherits the mask.
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a closed stdout must not end the replies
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
        const sigset_t set = StopSet();
        int signal = 0;
        if (sigwait(&set, &signal) == 0)
            onStop();
    });
}
