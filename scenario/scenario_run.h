#pragma once
#include "scenario/scenario.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One scenario running: what each driven field holds at a moment, and which
// faults are due. Nothing runs by itself: values are worked out when a poll
// (or a look at the fields) asks. Any thread.
class ScenarioRun {
public:
    using Clock = std::chrono::steady_clock;
    ScenarioRun(Scenario scenario, Clock::time_point start);

    const Scenario& scenario() const { return m_scenario; }
    // Seconds since the start, and on the timeline (which starts again when
    // it loops).
    double Elapsed(Clock::time_point now) const;
    double TimelineAt(Clock::time_point now) const;
    // A scenario that does not loop is over once its length has passed.
    bool Over(Clock::time_point now) const;

    // The field's text at `now`, or nothing when no entry drives it then.
    // `stored` is the target's own text: where hold and drift start when
    // nothing drove the target before (read only then).
    std::optional<std::string> Text(const ValueTarget& target, Clock::time_point now, const std::string& stored) const;
    // Every target some entry drives, in file order, once each.
    std::vector<ValueTarget> Targets() const;

    // The faults whose time came since the last call, each with the moment it
    // was due (its for= runs from then), in time order.
    // Each entry is due at most once per call, at its latest moment: a
    // program that had no poll for many passes arms it once, not once per
    // pass it missed.
    struct DueFault {
        std::size_t entry; // in the file's [[fault]] order
        FaultTarget target;
        Fault fault;
        Clock::time_point due;
    };
    std::vector<DueFault> TakeDueFaults(Clock::time_point now);

private:
    // A value that may rest on the target's stored text (hold and drift
    // with nothing before them): stored * (fromStored ? 1 : 0) + offset.
    struct Start {
        bool fromStored = true;
        double offset = 0;
    };
    std::optional<Start> ValueAt(const ValueTarget& target, double t) const;
    Start EntryValue(std::size_t entry, double t) const;
    void WorkOutStarts();
    Clock::time_point At(double loopIndex, double seconds) const;

    Scenario m_scenario;
    // Each target's entries, in file order, and where each hold or drift
    // starts: worked out once at load, so a poll's cost does not grow with
    // chains of holds.
    std::vector<std::vector<std::size_t>> m_entriesOf;
    std::vector<Start> m_starts;
    Clock::time_point m_start;
    std::mutex m_mutex;
    double m_faultsUpTo = -1; // seconds since the start up to which faults were handed out
};
