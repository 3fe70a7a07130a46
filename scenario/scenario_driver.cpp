#include "scenario/scenario_driver.h"

std::optional<std::string> ScenarioDriver::Driven232(int channel, const std::string& stored,
                                                     Clock::time_point now) const
{
    return m_run.Text({232, channel}, now, stored);
}

std::optional<std::string> ScenarioDriver::Driven485(std::uint8_t address, const std::string& stored,
                                                     Clock::time_point now) const
{
    return m_run.Text({485, address}, now, stored);
}

void ScenarioDriver::ArmDue(FaultTable& faults, FaultTable::Clock::time_point now)
{
    // Taking the faults also uses them up: if a stop has come by the check below, they are
    // dropped, not kept for later.
    const auto due = m_run.TakeDueFaults(now);
    if (due.empty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cleared)
        return; // stopped while this poll looked at the schedule
    for (const auto& d : due) {
        int& armed = m_armed[d.entry];
        if (armed)
            faults.Clear(armed);
        armed = faults.Arm(d.target, d.fault, d.due);
    }
}

void ScenarioDriver::ClearArmed(FaultTable& faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int& id : m_armed) {
        if (id)
            faults.Clear(id);
        id = 0;
    }
    // Set under the same lock, so a late poll has either armed before the loop above or finds the
    // flag.
    m_cleared = true;
}

std::optional<ReplaySource::Reply> ScenarioDriver::Replay(const FaultTarget& target, const std::uint8_t* request,
                                                          std::size_t count, Clock::time_point now)
{
    const auto& entries = m_run.scenario().replays;
    if (entries.empty() || count == 0)
        return std::nullopt;
    const double t = m_run.TimelineAt(now);
    for (std::size_t i = entries.size(); i-- > 0;) {
        const ReplayEntry& e = entries[i];
        const auto end = e.End();
        if (e.target == target && t >= e.at && (!end || t < *end))
            return m_replays[i]->Answer(std::vector<std::uint8_t>(request, request + count), t - e.at);
    }
    return std::nullopt;
}
