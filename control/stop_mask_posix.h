#pragma once
#include <csignal>

// The system's stop requests as every Linux program here takes them: SIGINT
// and SIGTERM, taken by a watcher of the program's own (a signalfd in the
// window, sigwait in palisor-headless), never by a handler in the middle of
// a reply.

// SIGINT and SIGTERM.
sigset_t StopSignalSet();

// First thing in the program: the stop requests blocked on this thread, and
// so on every thread started later, waiting for the watcher; SIGPIPE
// ignored, so a closed standard stream or a control client gone does not end
// the program.
void BlockStopSignals();
