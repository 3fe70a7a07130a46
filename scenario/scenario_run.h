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
    struct DueFault {
        FaultTarget target;
        Fault fault;
        Clock::time_point due;
    };
    std::vector<DueFault> TakeDueFaults(Clock::time_point now);

private:
    std::optional<double> ValueAt(const ValueTarget& target, double t, const std::string& stored) const;
    Clock::time_point At(double loopIndex, double seconds) const;

    Scenario m_scenario;
    Clock::time_point m_start;
    std::mutex m_mutex;
    double m_faultsUpTo = -1; // seconds since the start up to which faults were handed out
};
