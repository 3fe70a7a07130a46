// The window-free program ended by SIGTERM or SIGINT in the middle of a
// flood: it must end within a few seconds, by the signal or with status 0,
// and leave conn.ini whole.
#include "tests/drills/drill_steps.h"
#include "tests/support/flood.h"

#include <csignal>
#include <sys/wait.h>

namespace {

bool EndedByRequest(int status, int signal)
{
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == signal);
}

} // namespace

bool EndBySignalDrill(const DrillOptions& opt)
{
    DrillReport report("end-signal", ProgramName(opt.exe));
    ResponderRig rig(opt.exe);
    rig.WriteConnIni();
    for (int round = 0; round < opt.rounds; ++round) {
        report.BeginRound();
        if (auto program = StartReady(rig, report, opt.args)) {
            const int signal = round % 2 ? SIGINT : SIGTERM;
            Flood flood(rig, std::chrono::milliseconds(300));
            // Signalled once replies are flowing on both lines.
            PollUntil([&] { return flood.Answered232() > 20 && flood.Answered485() > 20; }, std::chrono::seconds(10));
            program->Signal(signal);
            const auto status = program->WaitExit(std::chrono::seconds(5));
            const PollTally tally = flood.Stop();
            if (!status)
                report.Fail(DrillReport::Kind::Hang, "still running 5 s after the signal");
            else if (!EndedByRequest(*status, signal))
                report.Fail(DrillReport::Kind::Crash, "ended with " + DescribeStatus(*status));
            if (tally.wrong > 0)
                report.Fail(DrillReport::Kind::Failed, "wrong replies: " + tally.Describe());
            report.polls.Add(tally);
            CheckSanitizerOutput(report, rig.NewErrors());
            ExpectConnIniWhole(rig, report);
        }
        report.EndRound();
    }
    return report.Print();
}
