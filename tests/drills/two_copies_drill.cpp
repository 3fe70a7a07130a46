// A second copy started in the same folder while the first answers: it must
// not take a line (one reply per poll, from the first) nor spoil conn.ini,
// and it takes both lines over by itself once the first is gone.
#include "tests/drills/drill_steps.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// Polls both lines for `span` while both copies run: long enough for the
// second to start and to retry its ports at least once. Every poll must be
// answered once. The second copy's tries open the device for a moment (the
// lock then refuses it); it must never keep it.
void PollWhileBothRun(ResponderRig& rig, ChildProcess& second, DrillReport& report, std::chrono::milliseconds span)
{
    const auto end = Clock::now() + span;
    while (Clock::now() < end)
        ExpectAnswers(rig, report, 1);
    if (!PollUntil([&] { return !rig.Holds(second.pid(), rig.line232()) && !rig.Holds(second.pid(), rig.line485()); },
                   std::chrono::seconds(1)))
        report.Fail(DrillReport::Kind::Failed, "the second copy keeps a line the first holds open");
}

} // namespace

bool TwoCopiesDrill(const DrillOptions& opt)
{
    DrillReport report("two-copies", ProgramName(opt.exe));
    ResponderRig rig(opt.exe);
    rig.WriteConnIni();
    std::vector<double> takeovers;
    report.BeginRound();
    auto first = StartReady(rig, report, opt.args);
    if (!first) {
        report.EndRound();
        return report.Print();
    }
    for (int round = 0; first && round < opt.rounds; ++round) {
        if (round > 0)
            report.BeginRound();
        auto second = rig.Start(opt.args);
        PollWhileBothRun(rig, *second, report, std::chrono::milliseconds(1500));
        if (StillRunning(*first, rig, report) && StillRunning(*second, rig, report)) {
            first->Signal(SIGKILL);
            first->WaitExit(std::chrono::seconds(5));
            const auto gone = Clock::now();
            if (rig.WaitHolding(second->pid(), true, std::chrono::seconds(5))) {
                takeovers.push_back(std::chrono::duration<double, std::milli>(Clock::now() - gone).count());
                rig.WaitAnswering(std::chrono::seconds(5));
                ExpectAnswers(rig, report, 5);
            } else if (second->Running()) {
                report.Fail(DrillReport::Kind::Hang, "the second copy did not take the lines over within 5 s");
            }
            StillRunning(*second, rig, report);
        }
        ExpectConnIniWhole(rig, report);
        report.EndRound();
        first = second->Running() ? std::move(second) : nullptr;
    }
    char text[120];
    std::snprintf(text, sizeof text, "the second copy took both lines over within %.0f ms of the first's end at most",
                  takeovers.empty() ? 0 : *std::max_element(takeovers.begin(), takeovers.end()));
    report.AddFigure(text);
    return report.Print();
}
