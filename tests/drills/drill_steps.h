#pragma once
#include "tests/drills/drill_report.h"
#include "tests/support/responder_rig.h"

#include <memory>
#include <string>
#include <vector>

// What every drill is given: the program, how many rounds, and the
// arguments it is started with.
struct DrillOptions {
    std::string exe;
    int rounds = 10;
    std::vector<std::string> args;
};

// The program's file name, for the reports.
std::string ProgramName(const std::string& exe);

// Starts the program and waits until it holds both lines and answers on
// them; null, with the round failed (a crash or a hang), when it does not.
std::unique_ptr<ChildProcess> StartReady(ResponderRig& rig, DrillReport& report,
                                           const std::vector<std::string>& args);
// False, with the round failed as a crash, when the program has ended.
bool StillRunning(ChildProcess& program, ResponderRig& rig, DrillReport& report);
// Checked polls on both lines; every one must be answered right.
void ExpectAnswers(ResponderRig& rig, DrillReport& report, int polls);
// conn.ini must be whole and mean what the rig stored.
void ExpectConnIniWhole(ResponderRig& rig, DrillReport& report);

// The drills against the built programs; each prints its report and
// returns true when no round failed.
bool LostPortDrill(const DrillOptions& opt);
bool KillDrill(const DrillOptions& opt);
bool TwoCopiesDrill(const DrillOptions& opt);
bool EndBySignalDrill(const DrillOptions& opt);
