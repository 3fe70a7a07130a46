/*
 * Counts the rounds of a drill and turns them into printed lines and a verdict. BeginRound clears
 * the round's flags, Fail sets them and EndRound adds them to the totals, so Fail must come
 * between the two to be counted.
 */
#include "tests/drills/drill_report.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::size_t kNotesKept = 10;

} // namespace

DrillReport::DrillReport(std::string drill, std::string program)
    : m_drill(std::move(drill)), m_program(std::move(program))
{
}

void DrillReport::BeginRound()
{
    ++m_tried;
    m_roundFailed = m_roundCrash = m_roundHang = m_roundLeak = false;
}

void DrillReport::Fail(Kind kind, const std::string& what)
{
    m_roundFailed = true;
    m_roundCrash |= kind == Kind::Crash;
    m_roundHang |= kind == Kind::Hang;
    m_roundLeak |= kind == Kind::Leak;
    // Later failures still reach stderr and the counts.
    if (m_notes.size() < kNotesKept)
        m_notes.push_back("round " + std::to_string(m_tried) + ": " + what);
    std::fprintf(stderr, "%s (%s) round %d: %s\n", m_drill.c_str(), m_program.c_str(), m_tried, what.c_str());
}

void DrillReport::EndRound()
{
    // A bool adds 0 or 1, so a round with two crashes and a leak counts as one failed, one crash
    // and one leak.
    m_failed += m_roundFailed;
    m_crashes += m_roundCrash;
    m_hangs += m_roundHang;
    m_leaks += m_roundLeak;
}

bool DrillReport::Print() const
{
    std::printf("drill %-12s %-18s tried %d, failed %d, crashes %d, hangs %d, leaks %d\n", m_drill.c_str(),
                m_program.c_str(), m_tried, m_failed, m_crashes, m_hangs, m_leaks);
    if (polls.polls > 0)
        std::printf("    %s\n", polls.Describe().c_str());
    for (const std::string& f : m_figures)
        std::printf("    %s\n", f.c_str());
    for (const std::string& n : m_notes)
        std::printf("    FAILED %s\n", n.c_str());
    std::fflush(stdout);
    return m_failed == 0;
}

void CheckSanitizerOutput(DrillReport& report, const std::string& errors)
{
    // npos is the largest size_t, so min keeps the earliest mark found and leaves npos when there
    // is none.
    std::size_t at = std::string::npos;
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                             "runtime error:"})
        at = std::min(at, errors.find(mark));
    if (at == std::string::npos)
        return;
    // Goes back to the start of the marked line; without a newline before it, that is position 0.
    const std::size_t start = errors.rfind('\n', at);
    const std::string excerpt = errors.substr(start == std::string::npos ? 0 : start + 1, 600);
    const bool leak = errors.find("LeakSanitizer") != std::string::npos;
    report.Fail(leak ? DrillReport::Kind::Leak : DrillReport::Kind::Crash, excerpt);
}
