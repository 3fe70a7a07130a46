/*
 * Steps the drills share: starting the program, polling it, and checking that it still runs and
 * that conn.ini is whole. Failures go to the report's current round, so callers need BeginRound
 * first.
 */
#include "tests/drills/drill_steps.h"

std::string ProgramName(const std::string& exe)
{
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

std::unique_ptr<ChildProcess> StartReady(ResponderRig& rig, DrillReport& report, const std::vector<std::string>& args)
{
    auto program = rig.Start(args);
    // Held is not yet ready: what comes before the port is set up is dropped.
    if (rig.WaitHolding(program->pid(), true, std::chrono::seconds(20)) && rig.WaitAnswering(std::chrono::seconds(20)))
        return program;
    // StillRunning reports an ended program itself, so a hang is added only for one that lives.
    if (StillRunning(*program, rig, report))
        report.Fail(DrillReport::Kind::Hang, "never answered on both lines");
    return nullptr;
}

bool StillRunning(ChildProcess& program, ResponderRig& rig, DrillReport& report)
{
    if (program.Running())
        return true;
    report.Fail(DrillReport::Kind::Crash,
                "ended by itself: " + DescribeStatus(*program.WaitExit(std::chrono::milliseconds(0))));
    CheckSanitizerOutput(report, rig.NewErrors());
    return false;
}

void ExpectAnswers(ResponderRig& rig, DrillReport& report, int polls)
{
    PollTally tally;
    const auto& answered = rig.expected().answered485;
    const auto& silent = rig.expected().silent485;
    for (int i = 0; i < polls; ++i) {
        tally.Add(rig.Poll232());
        // Both lists must have entries, as the index wraps by their sizes: with 3 answered and 2
        // silent, i = 4 takes entries 1 and 0.
        tally.Add(rig.Poll485(answered[i % answered.size()], silent[i % silent.size()]));
    }
    report.polls.Add(tally);
    // No good reply at all counts as a hang, some good ones as a plain failure.
    if (!tally.Clean())
        report.Fail(tally.ok == 0 ? DrillReport::Kind::Hang : DrillReport::Kind::Failed, tally.Describe());
}

void ExpectConnIniWhole(ResponderRig& rig, DrillReport& report)
{
    const std::string problem = rig.CheckConnIni();
    if (!problem.empty())
        report.Fail(DrillReport::Kind::Failed, problem);
}
