#pragma once
#include <functional>
#include <thread>

// Ends the program cleanly on the system's stop requests (SIGINT and
// SIGTERM; Ctrl+C and console close on Windows): `onStop` runs once, on a
// thread of its own. stop_signals_<os>.cpp.
class StopSignals {
public:
    // First thing in the program, so that every thread inherits the mask and
    // a stop that comes before Watch is taken by it then.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    void Watch(std::function<void()> onStop);

private:
    std::thread m_watcher;
};
