#pragma once
#include "responders/fault_stage.h"
#include "responders/panel.h"
#include "responders/replay_source.h"
#include "scenario/replay_run.h"
#include "scenario/scenario_run.h"

#include <memory>
#include <mutex>
#include <vector>

// A running scenario as the core sees it: the panel's driver (values of the
// moment) and the fault stage's schedule (faults armed when due). The faults
// it armed are cleared when it stops; and the replies its recordings give.
class ScenarioDriver : public PanelDriver, public FaultSchedule, public ReplaySource {
public:
    using Clock = std::chrono::steady_clock;
    ScenarioDriver(Scenario scenario, ScenarioRun::Clock::time_point start)
        : m_run(std::move(scenario), start), m_armed(m_run.scenario().faults.size(), 0)
    {
        for (const ReplayEntry& entry : m_run.scenario().replays)
            m_replays.push_back(std::make_unique<ReplayRun>(entry));
    }

    std::optional<std::string> Driven232(int channel, const std::string& stored, Clock::time_point now) const override;
    std::optional<std::string> Driven485(std::uint8_t address, const std::string& stored,
                                         Clock::time_point now) const override;
    void ArmDue(FaultTable& faults, FaultTable::Clock::time_point now) override;
    // The last [[replay]] in file order that holds `target` at `now` answers.
    std::optional<Reply> Replay(const FaultTarget& target, const std::uint8_t* request, std::size_t count,
                                Clock::time_point now) override;
    bool Replays() const { return !m_replays.empty(); }
    // Clears what it armed; it arms nothing after.
    void ClearArmed(FaultTable& faults);

    ScenarioRun& run() { return m_run; }
    const ScenarioRun& run() const { return m_run; }

private:
    ScenarioRun m_run;
    std::vector<std::unique_ptr<ReplayRun>> m_replays; // one per [[replay]], in file order
    std::mutex m_mutex;
    // The fault each [[fault]] entry armed last (0: none). A new pass's
    // arming replaces it, so a fault nobody's polls use up (a count= on an
    // address nobody polls) is there once, not once per pass.
    std::vector<int> m_armed;
    bool m_cleared = false;
};
