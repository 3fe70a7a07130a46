#pragma once
#include "serial/unique_fd.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A responder program started by a benchmark or a drill, killed when this
// goes if it still runs.
class ChildProcess {
public:
    // Starts `argv` in folder `cwd` with QT_QPA_PLATFORM=offscreen (unless
    // the environment names a platform). Its
    // standard output is discarded (a busy responder logs a line per frame);
    // its standard error goes to `errorLog` (discarded when empty), where a
    // sanitizer's report would be.
    ChildProcess(const std::vector<std::string>& argv, const std::string& cwd, const std::string& errorLog = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

    void Signal(int signal) const;
    // The wait status once the process has ended (reaped), or nothing when it
    // still runs after `timeout`.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    bool Running();

private:
    pid_t m_pid = -1;
    UniqueFd m_pidfd; // readable once the child has ended
    std::optional<int> m_status;
};

// How a wait status reads in a report: "exit 0", "signal 9", ...
std::string DescribeStatus(int status);

// CPU time of all threads of a process, in nanoseconds (from /proc).
long long ProcessCpuNs(pid_t pid);
// Peak and current resident set of a process, in kB (VmHWM, VmRSS).
long ProcessPeakRssKb(pid_t pid);
long ProcessRssKb(pid_t pid);
// Threads and open descriptors of a process, but for the toolkit's worker
// pool, which comes and goes by itself; -1 when it is gone.
int ProcessThreads(pid_t pid);
int ProcessDescriptors(pid_t pid);
// A file's identity, which outlives its name (a pseudo-terminal's node
// goes when its master side closes, the open descriptors stay).
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId& o) const { return device == o.device && inode == o.inode; }
};
std::optional<FileId> FileIdOf(const std::string& path);
// True when one of the process's descriptors is that file. Read from /proc,
// so it takes no lock the process needs.
bool ProcessHolds(pid_t pid, const FileId& file);
