#include "tests/support/process.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The program's path is used as given, without a PATH search, and a relative one counts from
// `cwd`. A failed start shows only as the child's status: 126 for the folder, 127 for the exec.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& cwd, const std::string& errorLog)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        const int devnull = ::open("/dev/null", O_RDWR);
        // Opened after the chdir, so a relative log path lies in `cwd`; appending keeps what
        // earlier runs wrote.
        const int err = errorLog.empty() ? devnull : ::open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(err >= 0 ? err : devnull, 2);
        // Nothing of ours goes along: above all not the backend's ends of
        // the lines, which would keep them from ever hanging up.
        ::close_range(3, ~0U, 0);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0); // unless the caller chose one
        // Signals as a program started from a terminal has them, whatever
        // this process ignores (SIGPIPE) or a background shell did (SIGINT).
        for (int sig = 1; sig < NSIG; ++sig)
            ::signal(sig, SIG_DFL);
        // The signal mask survives an exec, so a signal blocked by the caller would stay blocked
        // in the program.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // The child is not reaped yet, even if it has already ended, so the pid still means this
    // child.
    m_pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0)));
    if (!m_pidfd.valid())
        throw std::runtime_error("pidfd_open failed");
}

ChildProcess::~ChildProcess()
{
    // Running reaps a child that has ended, so the kill goes only to one not yet reaped; the wait
    // after it leaves no zombie.
    if (Running()) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

void ChildProcess::Signal(int signal) const
{
    if (!m_status)
        ::kill(m_pid, signal);
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout)
{
    if (m_status)
        return m_status;
    // The process descriptor becomes readable when the child ends.
    pollfd ended = {m_pidfd.get(), POLLIN, 0};
    int status = 0;
    // Once the descriptor is readable, waitpid returns without blocking. A timeout of 0 makes this
    // a plain look.
    if (::poll(&ended, 1, static_cast<int>(timeout.count())) > 0 && ::waitpid(m_pid, &status, 0) == m_pid)
        m_status = status;
    return m_status;
}

bool ChildProcess::Running()
{
    return m_pid > 0 && !WaitExit(std::chrono::milliseconds(0));
}

std::string DescribeStatus(int status)
{
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

long long ProcessCpuNs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    long long total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        // The first number is the thread's time on a CPU. A thread that ends before its file is
        // opened adds nothing.
        std::ifstream in(task.path() / "schedstat");
        long long onCpu = 0;
        if (in >> onCpu)
            total += onCpu;
    }
    return total;
}

namespace {

long StatusField(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // The colon makes the whole name match, not just its start. From "VmRSS: 5120 kB" the
        // number read is 5120, and the unit is left.
        if (line.rfind(field + ":", 0) == 0) {
            std::istringstream value(line.substr(field.size() + 1));
            long kb = 0;
            value >> kb;
            return kb;
        }
    }
    return -1;
}

} // namespace

long ProcessPeakRssKb(pid_t pid)
{
    return StatusField(pid, "VmHWM");
}

long ProcessRssKb(pid_t pid)
{
    return StatusField(pid, "VmRSS");
}

namespace {

// Qt's worker pool starts threads as work comes and ends them after half a
// minute idle, each with the descriptor of its event loop: they come and go
// by themselves, whatever the program does, and are left out of the counts.
int ToolkitPoolThreads(pid_t pid)
{
    std::error_code ec;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", ec);
    int pooled = 0;
    for (; !ec && tasks != std::filesystem::directory_iterator(); tasks.increment(ec)) {
        std::ifstream comm(tasks->path() / "comm");
        std::string name;
        std::getline(comm, name);
        pooled += name == "Thread (pooled)";
    }
    return pooled;
}

} // namespace

int ProcessThreads(pid_t pid)
{
    const long threads = StatusField(pid, "Threads");
    return threads < 0 ? -1 : static_cast<int>(threads) - ToolkitPoolThreads(pid);
}

int ProcessDescriptors(pid_t pid)
{
    std::error_code ec;
    std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
    if (ec)
        return -1;
    int count = 0;
    for (; !ec && fds != std::filesystem::directory_iterator(); fds.increment(ec))
        ++count;
    return count - ToolkitPoolThreads(pid);
}

std::optional<FileId> FileIdOf(const std::string& path)
{
    struct stat st {};
    // Follows links, so an entry in a process's fd folder yields the file behind it, even when
    // that file's name is gone.
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // Inode numbers are unique only within one device, so both are kept.
    return FileId {st.st_dev, st.st_ino};
}

bool ProcessHolds(pid_t pid, const FileId& file)
{
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const auto id = FileIdOf(fd.path().string()); // the descriptor may close while we look
        if (id && *id == file)
            return true;
    }
    return false;
}
