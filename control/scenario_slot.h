#pragma once
#include "responders/fault_stage.h"
#include "responders/panel.h"
#include "scenario/scenario_driver.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The scenario a program runs, if any: loaded from a file (refused whole
// when wrong), driving the panel and arming faults until stopped. The
// control channel, --scenario and the window's menu all use this one.
// A scenario's elapsed time as the windows show it: "0:07", "12:30", "1:02:03".
std::string ElapsedClockText(double seconds);

class ScenarioSlot {
public:
    using Clock = std::chrono::steady_clock;
    ScenarioSlot(Panel& panel, FaultStage& stage) : m_panel(panel), m_stage(stage) {}
    // Where a scenario's turnarounds go (none: back to the line's own).
    using SetTurnaround = std::function<void(const FaultTarget& target, std::optional<MsRange> range)>;
    void SetTurnaroundHandler(SetTurnaround set) { m_setTurnaround = std::move(set); }
    // Where a scenario's recordings go to answer polls (null: the panel answers).
    using SetReplays = std::function<void(std::shared_ptr<ReplaySource> replays)>;
    void SetReplayHandler(SetReplays set) { m_setReplays = std::move(set); }
    ~ScenarioSlot() { Stop(); }

    // Stops the one running, then starts the file's; the error sentence
    // (with the file's line) when it is refused, and then nothing changes.
    std::string Load(const std::string& path);
    // False when none ran.
    bool Stop();

    // The running scenario's name, or empty; its seconds since start.
    std::string Name() const;
    std::optional<double> Elapsed(Clock::time_point now) const;
    // {"running":...,"name":...,"elapsed":...,"values":{"232:1":"1f",...}}
    std::string StatusJson(Clock::time_point now) const;

private:
    std::shared_ptr<ScenarioDriver> Current() const;
    bool StopLocked(); // under m_changeMutex
    std::string StoredText(const ValueTarget& t) const;

    Panel& m_panel;
    FaultStage& m_stage;
    SetTurnaround m_setTurnaround;
    SetReplays m_setReplays;
    std::vector<FaultTarget> m_turnarounds; // under m_changeMutex: set by the running scenario
    std::mutex m_changeMutex; // held through a whole load or stop
    mutable std::mutex m_mutex;
    std::shared_ptr<ScenarioDriver> m_driver;
};
