#pragma once
#include "tests/support/checked_line.h"

#include <string>
#include <vector>

// The outcome of one drill, in the form every drill and the README report:
// rounds tried and failed, and of the failed ones those that were crashes,
// hangs (a deadline passed) or leaks (descriptors, threads, memory).
class DrillReport {
public:
    enum class Kind { Failed, Crash, Hang, Leak };

    DrillReport(std::string drill, std::string program);

    // One round; what goes wrong in it is told through Fail.
    void BeginRound();
    void Fail(Kind kind, const std::string& what);
    void EndRound();

    // Checked polls of all rounds, and figures particular to the drill.
    PollTally polls;
    void AddFigure(const std::string& text) { m_figures.push_back(text); }

    // Prints the report; true when no round failed.
    bool Print() const;

private:
    std::string m_drill, m_program;
    int m_tried = 0, m_failed = 0, m_crashes = 0, m_hangs = 0, m_leaks = 0;
    bool m_roundFailed = false, m_roundCrash = false, m_roundHang = false, m_roundLeak = false;
    std::vector<std::string> m_notes; // the first failures, for the log
    std::vector<std::string> m_figures;
};

// What a sanitizer said in a program's standard error, as a failure of the
// round ("Crash", or "Leak" for LeakSanitizer); nothing when it said nothing.
void CheckSanitizerOutput(DrillReport& report, const std::string& errors);
