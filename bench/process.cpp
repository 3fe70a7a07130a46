/*
 * Runs a program as a child process and reads CPU time and memory from Linux's /proc. The
 * destructor kills the child, so its figures have to be read while the ChildProcess lives. A
 * process that cannot be found reads as 0, not as an error.
 */
#include "bench/process.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& cwd)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        // The child leaves by _exit, so it does not flush stdio buffers or run exit handlers
        // copied from the parent. The constructor does not see this failure: it shows only as exit
        // status 126, or 127 when execv fails.
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

long long ProcessCpuNs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    long long total = 0;
    std::error_code ec;
    // A thread that has ended has no entry here, so its time drops out of the sum.
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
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
        // The colon keeps a longer name with the same beginning from matching; "VmRSS: 1234 kB"
        // gives 1234.
        if (line.rfind(field + ":", 0) == 0) {
            std::istringstream value(line.substr(field.size() + 1));
            long kb = 0;
            value >> kb;
            return kb;
        }
    }
    return 0;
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
