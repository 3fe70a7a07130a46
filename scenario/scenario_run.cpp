/*
 * Works out from the time since the start what a target holds and which faults have come due. For
 * a poll, Text places the moment on the timeline, ValueAt picks the entry that holds it, and
 * EntryValue gives its number, which may still rest on the stored text. The tables behind this are
 * filled in the constructor and only read afterwards, so values need no lock. TakeDueFaults does
 * change state, the mark up to which faults were handed out, and holds the mutex for it.
 */
#include "scenario/scenario_run.h"

#include "responders/value_text.h"
#include "scenario/shapes.h"

#include <algorithm>
#include <cmath>

ScenarioRun::ScenarioRun(Scenario scenario, Clock::time_point start)
    : m_scenario(std::move(scenario)), m_entriesOf(kValueTargetSlots), m_starts(m_scenario.values.size()),
      m_start(start)
{
    // The lists must be filled before WorkOutStarts, which looks up earlier values through them.
    for (std::size_t i = 0; i < m_scenario.values.size(); ++i)
        m_entriesOf[ValueTargetSlot(m_scenario.values[i].target)].push_back(i);
    WorkOutStarts();
}

// A hold or drift starts from what its target had just before it: an entry
// that began earlier, whose own start is known once they are taken in time
// order.
void ScenarioRun::WorkOutStarts()
{
    const auto& values = m_scenario.values;
    std::vector<std::size_t> order(values.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a].at < values[b].at; });
    for (std::size_t i : order) {
        const ValueEntry& e = values[i];
        if (e.shape != ShapeKind::Hold && e.shape != ShapeKind::Drift)
            continue;
        // Looks at the last moment before the entry, so neither it nor another starting at the
        // same time counts. With a const of 40 from 0 and a hold at 5, the hold starts at 40. At
        // time 0, or after a gap, it starts from the stored text.
        const auto before = e.at > 0 ? ValueAt(e.target, std::nextafter(e.at, -1.0)) : std::nullopt;
        m_starts[i] = before ? *before : Start {};
    }
}

ScenarioRun::Start ScenarioRun::EntryValue(std::size_t i, double t) const
{
    const ValueEntry& e = m_scenario.values[i];
    Start value = m_starts[i];
    switch (e.shape) {
    case ShapeKind::Hold: return value;
    // The drift is added to the offset and fromStored stays as it was: 6 per minute gives 3 after
    // 30 seconds, so a stored 20 reads as 23.
    case ShapeKind::Drift: value.offset += ShapeValue(e, t - e.at, 0, m_scenario.seed, i); return value;
    default: return {false, ShapeValue(e, t - e.at, 0, m_scenario.seed, i)};
    }
}

double ScenarioRun::Elapsed(Clock::time_point now) const
{
    return std::chrono::duration<double>(now - m_start).count();
}

double ScenarioRun::TimelineAt(Clock::time_point now) const
{
    const double t = Elapsed(now);
    // In a loop of 10 seconds, 25 seconds after the start is 5 on the timeline. The loader refuses
    // a loop without a length, so there is one to read here.
    return m_scenario.loop ? std::fmod(t, *m_scenario.Length()) : t;
}

bool ScenarioRun::Over(Clock::time_point now) const
{
    const auto length = m_scenario.Length();
    return !m_scenario.loop && length && Elapsed(now) > *length;
}

// The last entry in file order whose time holds `t` gives the value.
std::optional<ScenarioRun::Start> ScenarioRun::ValueAt(const ValueTarget& target, double t) const
{
    const int slot = ValueTargetSlot(target);
    if (slot < 0 || slot >= kValueTargetSlots)
        return std::nullopt;
    const auto& entries = m_entriesOf[slot];
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const ValueEntry& e = m_scenario.values[*it];
        // The end is not included: of two entries for 0-5 and 5-10, only the second holds 5.
        if (t >= e.at && (!e.until || t < *e.until))
            return EntryValue(*it, t);
    }
    return std::nullopt;
}

std::optional<std::string> ScenarioRun::Text(const ValueTarget& target, Clock::time_point now,
                                             const std::string& stored) const
{
    // Needed because an entry without 'until' would otherwise go on driving its target after a
    // given length has passed.
    if (Over(now))
        return std::nullopt;
    const auto value = ValueAt(target, TimelineAt(now));
    if (!value)
        return std::nullopt;
    // The stored text is read only when the value rests on it.
    return ValueText((value->fromStored ? ParseValueText(stored) : 0) + value->offset, target.channel);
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
    // The mark is read and moved under one lock, so two polls cannot take the same fault. It
    // begins at -1, which lets a fault at time 0 count as new.
    const double upTo = Elapsed(now), from = m_faultsUpTo;
    m_faultsUpTo = upTo;
    std::vector<DueFault> due;
    const bool loops = m_scenario.loop;
    const double length = loops ? *m_scenario.Length() : 0;
    for (std::size_t i = 0; i < m_scenario.faults.size(); ++i) {
        const FaultEntry& f = m_scenario.faults[i];
        // The last pass whose moment for this entry has come; a fault at
        // time 0 is due at each pass's start.
        const double pass = loops ? std::floor((upTo - f.at) / length) : 0;
        // With a length of 10 and a fault at 3, 27 seconds in gives pass 2 and the moment 23, due
        // if the mark was still below 23. At 2 seconds the pass is -1: its first moment has not
        // come.
        const double at = pass * length + f.at;
        if (pass >= 0 && at > from && at <= upTo)
            due.push_back({i, f.target, f.fault, At(pass, f.at)});
    }
    std::sort(due.begin(), due.end(), [](const DueFault& a, const DueFault& b) { return a.due < b.due; });
    return due;
}
