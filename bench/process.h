#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

// A responder program started for the benchmark, killed when this goes.
class ChildProcess {
public:
    // Starts `argv` in folder `cwd` with QT_QPA_PLATFORM=offscreen, its
    // output discarded.
    ChildProcess(const std::vector<std::string>& argv, const std::string& cwd);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// CPU time of all threads of a process, in nanoseconds (from /proc).
long long ProcessCpuNs(pid_t pid);
// Peak and current resident set of a process, in kB (VmHWM, VmRSS).
long ProcessPeakRssKb(pid_t pid);
long ProcessRssKb(pid_t pid);
