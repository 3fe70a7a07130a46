// A stop request (SIGTERM, SIGINT) that comes while a program is still
// starting ends it with status 0 once it runs, never by the signal. The
// program is held in the middle of its start-up by a scenario file that is a
// FIFO: its start waits in the read until the test writes the scenario, so
// the signal lands there whatever the machine's load.
#include "tests/support/program_main.h"
#include "tests/support/responder_rig.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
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

TEST_P(StartSignal, EndsWithStatusZeroOnceStarted)
{
    const int signal = GetParam();
    ResponderRig rig(g_program);
    rig.UseVirtualPorts();
    rig.WriteConnIni();
    const std::string fifo = rig.folder() + "/scenario.toml";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    auto program = rig.Start({"--scenario", fifo});

    // The writer's end opens once the program has opened the reader's: from
    // then on it waits in its start-up for the scenario's text.
    int writer = -1;
    ASSERT_TRUE(PollUntil(
        [&] {
            writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer >= 0 || errno != ENXIO || !program->Running();
        },
        kDeadline))
        << "the program never opened its scenario";
    ASSERT_GE(writer, 0) << "the program ended before it read its scenario: " << rig.ErrorLog();
    const pid_t pid = program->pid();
    EXPECT_TRUE(InSet(SignalSet(pid, "SigBlk"), signal)) << "the stop request is not held for the program";
    EXPECT_TRUE(InSet(SignalSet(pid, "SigIgn"), SIGPIPE)) << "a closed pipe would end the program";

    program->Signal(signal);
    ASSERT_EQ(static_cast<ssize_t>(sizeof kScenario - 1), ::write(writer, kScenario, sizeof kScenario - 1));
    ::close(writer);
    const auto status = program->WaitExit(std::chrono::seconds(20));
    ASSERT_TRUE(status) << "still running 20 s after the signal";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << DescribeStatus(*status) << "; standard error: " << rig.ErrorLog();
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
