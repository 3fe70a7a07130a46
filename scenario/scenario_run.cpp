#include "scenario/scenario_run.h"

#include "responders/value_text.h"
#include "scenario/shapes.h"

#include <algorithm>
#include <cmath>

ScenarioRun::ScenarioRun(Scenario scenario, Clock::time_point start)
    : m_scenario(std::move(scenario)), m_start(start)
{
}

double ScenarioRun::Elapsed(Clock::time_point now) const
{
    return std::chrono::duration<double>(now - m_start).count();
}

double ScenarioRun::TimelineAt(Clock::time_point now) const
{
    const double t = Elapsed(now);
    return m_scenario.loop ? std::fmod(t, *m_scenario.Length()) : t;
}

bool ScenarioRun::Over(Clock::time_point now) const
{
    const auto length = m_scenario.Length();
    return !m_scenario.loop && length && Elapsed(now) > *length;
}

// The last entry in file order whose time holds `t` gives the value; hold
// and drift start from what the target had just before their start.
std::optional<double> ScenarioRun::ValueAt(const ValueTarget& target, double t, const std::string& stored) const
{
    const auto& values = m_scenario.values;
    for (std::size_t i = values.size(); i-- > 0;) {
        const ValueEntry& e = values[i];
        if (!(e.target == target) || t < e.at || (e.until && t >= *e.until))
            continue;
        double start = 0;
        if (e.shape == ShapeKind::Hold || e.shape == ShapeKind::Drift) {
            const auto before = e.at > 0 ? ValueAt(target, std::nextafter(e.at, -1.0), stored) : std::nullopt;
            start = before ? *before : ParseValueText(stored);
        }
        return ShapeValue(e, t - e.at, start, m_scenario.seed, i);
    }
    return std::nullopt;
}

std::optional<std::string> ScenarioRun::Text(const ValueTarget& target, Clock::time_point now,
                                             const std::string& stored) const
{
    if (Over(now))
        return std::nullopt;
    const auto value = ValueAt(target, TimelineAt(now), stored);
    if (!value)
        return std::nullopt;
    return ValueText(*value, target.channel);
}

std::vector<ValueTarget> ScenarioRun::Targets() const
{
    std::vector<ValueTarget> targets;
    for (const ValueEntry& e : m_scenario.values)
        if (std::find(targets.begin(), targets.end(), e.target) == targets.end())
            targets.push_back(e.target);
    return targets;
}

ScenarioRun::Clock::time_point ScenarioRun::At(double loopIndex, double seconds) const
{
    const double length = m_scenario.loop ? *m_scenario.Length() : 0;
    return m_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(loopIndex * length + seconds));
}

std::vector<ScenarioRun::DueFault> ScenarioRun::TakeDueFaults(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const double upTo = Elapsed(now), from = m_faultsUpTo;
    m_faultsUpTo = upTo;
    std::vector<DueFault> due;
    if (m_scenario.faults.empty())
        return due;
    const bool loops = m_scenario.loop;
    const double length = loops ? *m_scenario.Length() : 0;
    // Each pass of the timeline that (from, upTo] touches; a fault at
    // time 0 is due at each pass's start.
    const double firstPass = loops ? std::floor(std::max(from, 0.0) / length) : 0;
    const double lastPass = loops ? std::floor(upTo / length) : 0;
    for (double pass = firstPass; pass <= lastPass; ++pass)
        for (const FaultEntry& f : m_scenario.faults) {
            const double at = pass * (loops ? length : 0) + f.at;
            if (at > from && at <= upTo)
                due.push_back({f.target, f.fault, At(pass, f.at)});
        }
    std::sort(due.begin(), due.end(), [](const DueFault& a, const DueFault& b) { return a.due < b.due; });
    return due;
}
