// The backend's end of both lines goes away in the middle of traffic: the
// program must let go of the devices at once and, once a new line stands
// behind the same [Ports] path, answer on it again by itself (it retries the
// same COM number about once a second), with no descriptor or thread left
// behind.
#include "tests/drills/drill_steps.h"

#include <algorithm>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

double MillisSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Baseline {
    int descriptors = 0, threads = 0;
};

struct Timings {
    std::vector<double> release, answerAgain;
    std::string Describe() const
    {
        auto max = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
        char text[160];
        std::snprintf(text, sizeof text, "lines let go within %.0f ms at most; answering on the new line within %.0f ms at most",
                      max(release), max(answerAgain));
        return text;
    }
};

// True when the program let go of the lost lines and answers on new ones.
bool LoseBothLines(ResponderRig& rig, ChildProcess& program, DrillReport& report, Timings& timings)
{
    const auto id232 = FileIdOf(rig.line232().devicePath()), id485 = FileIdOf(rig.line485().devicePath());
    // Requests in flight, replies on their way: then the other end is gone.
    for (int i = 0; i < 3; ++i) {
        rig.line232().Send(RefPoll232());
        rig.line485().Send(RefPoll485(rig.expected().answered485.front()));
    }
    rig.line232().HangUp();
    rig.line485().HangUp();
    const auto lost = Clock::now();
    if (!PollUntil([&] { return !ProcessHolds(program.pid(), *id232) && !ProcessHolds(program.pid(), *id485); },
                   std::chrono::seconds(5))) {
        if (program.Running()) // a death is told by the caller
            report.Fail(DrillReport::Kind::Hang, "a lost line was not let go within 5 s");
        return false;
    }
    timings.release.push_back(MillisSince(lost));

    rig.ReplaceLine(rig.line232());
    rig.ReplaceLine(rig.line485());
    const auto replaced = Clock::now();
    if (!rig.WaitAnswering(std::chrono::seconds(10))) {
        if (program.Running())
            report.Fail(DrillReport::Kind::Hang, "no answer on the new lines within 10 s");
        return false;
    }
    timings.answerAgain.push_back(MillisSince(replaced));
    return true;
}

void ExpectNothingLeft(ChildProcess& program, const Baseline& base, DrillReport& report)
{
    const int fds = ProcessDescriptors(program.pid()), threads = ProcessThreads(program.pid());
    if (fds != base.descriptors || threads != base.threads)
        report.Fail(DrillReport::Kind::Leak, "descriptors " + std::to_string(base.descriptors) + " -> "
                                                 + std::to_string(fds) + ", threads " + std::to_string(base.threads)
                                                 + " -> " + std::to_string(threads));
}

} // namespace

bool LostPortDrill(const DrillOptions& opt)
{
    DrillReport report("lost-port", ProgramName(opt.exe));
    ResponderRig rig(opt.exe);
    rig.WriteConnIni();
    report.BeginRound();
    auto program = StartReady(rig, report, opt.args);
    if (!program) {
        report.EndRound();
        return report.Print();
    }
    const Baseline base {ProcessDescriptors(program->pid()), ProcessThreads(program->pid())};
    Timings timings;
    for (int round = 0; round < opt.rounds && program->Running(); ++round) {
        if (round > 0)
            report.BeginRound();
        const bool back = LoseBothLines(rig, *program, report, timings);
        if (StillRunning(*program, rig, report) && back) {
            ExpectAnswers(rig, report, 5);
            ExpectNothingLeft(*program, base, report);
        }
        report.EndRound();
    }
    report.AddFigure(timings.Describe());
    return report.Print();
}
