/*
 * Builds the set of SIGINT and SIGTERM, blocks it on the calling thread and ignores SIGPIPE
 * process-wide.
 */
#include "control/stop_mask_posix.h"

#include <pthread.h>

sigset_t StopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void BlockStopSignals()
{
    const sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}
