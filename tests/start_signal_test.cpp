// A stop request (SIGTERM, SIGINT) that comes while a program is still
// starting ends it with status 0 once it runs, never by the signal. Nothing
// in a start waits (a FIFO given as a file is refused), so the program is
// held where the test wants the signal to land: traced, and stopped as it
// opens its scenario file, well inside its start; the signal is sent then,
// and the program let go. Whatever the machine's load, it lands there.
#include "tests/support/program_main.h"
#include "tests/support/responder_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string g_program;

// One of the signal sets of /proc/PID/status ("SigBlk", "SigIgn").
unsigned long long SignalSet(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return std::stoull(line.substr(name.size() + 1), nullptr, 16);
    return 0;
}

bool InSet(unsigned long long set, int signal)
{
    return (set >> (signal - 1)) & 1;
}

const char kScenario[] = "[[value]]\ntarget = \"232:1\"\nat = 0\nshape = \"const\"\nvalue = 1\n";

class StartSignal : public ::testing::TestWithParam<int> {};

// Runs `args` in `folder`, traced, and returns it stopped as it enters the
// open of `path`; -1 when it ends first.
pid_t StartHeldAtOpen(const std::vector<std::string>& args, const std::string& folder, const std::string& path)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (::chdir(folder.c_str()) == 0 && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0)
            ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) // at the exec
        return -1;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int pass = 0; // a signal the program got meanwhile, handed on
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass))) != 0
            || ::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
            return -1;
        pass = WSTOPSIG(status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(status);
        __ptrace_syscall_info info {};
        if (pass || ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0
            || info.op != PTRACE_SYSCALL_INFO_ENTRY || info.entry.nr != SYS_openat)
            continue;
        std::string opened;
        for (std::uint64_t at = info.entry.args[1]; opened.size() < 4096; at += sizeof(long)) {
            errno = 0;
            const long word = ::ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(at), nullptr);
            const char* bytes = reinterpret_cast<const char*>(&word);
            const std::size_t end = std::find(bytes, bytes + sizeof word, '\0') - bytes;
            opened.append(bytes, end);
            if (errno || end < sizeof word)
                break;
        }
        if (opened == path)
            return pid;
    }
}

TEST_P(StartSignal, EndsWithStatusZeroOnceStarted)
{
    const int signal = GetParam();
    ResponderRig rig(g_program);
    rig.UseVirtualPorts();
    rig.WriteConnIni();
    const std::string scenario = rig.folder() + "/scenario.toml";
    WriteFileText(scenario, kScenario);
    const pid_t pid = StartHeldAtOpen({g_program, "--scenario", scenario}, rig.folder(), scenario);
    ASSERT_GT(pid, 0) << "the program never opened its scenario";
    EXPECT_TRUE(InSet(SignalSet(pid, "SigBlk"), signal)) << "the stop request is not held for the program";
    EXPECT_TRUE(InSet(SignalSet(pid, "SigIgn"), SIGPIPE)) << "a closed pipe would end the program";
    ::kill(pid, signal);
    ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    // Its own child: its end is told by waitpid, within a deadline.
    int status = 0;
    ASSERT_TRUE(PollUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20)))
        << "still running 20 s after the signal";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << DescribeStatus(status);
}

INSTANTIATE_TEST_SUITE_P(Signals, StartSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

} // namespace

int main(int argc, char** argv)
{
    return RunTestsOnProgram(argc, argv, g_program);
}
