/*
 * Keeps the armed faults in arming order behind one mutex and hands a poll the newest one for its
 * target. m_any mirrors whether the list holds anything and is set under the mutex with each
 * change, so Take can turn a poll away without locking while nothing is armed.
 */
#include "responders/fault_table.h"

#include <algorithm>

int FaultTable::Arm(const FaultTarget& target, const Fault& fault, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back({m_nextId, target, fault, now, 0});
    m_any = true;
    return m_nextId++;
}

bool FaultTable::Clear(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto before = m_faults.size();
    m_faults.erase(std::remove_if(m_faults.begin(), m_faults.end(), [&](const ArmedFault& f) { return f.id == id; }),
                   m_faults.end());
    m_any = !m_faults.empty();
    return m_faults.size() != before;
}

void FaultTable::ClearAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
    m_any = false;
}

int FaultTable::ClearTarget(const FaultTarget& target)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto before = m_faults.size();
    m_faults.erase(std::remove_if(m_faults.begin(), m_faults.end(),
                                  [&](const ArmedFault& f) { return f.target == target; }),
                   m_faults.end());
    m_any = !m_faults.empty();
    return static_cast<int>(before - m_faults.size());
}

// The caller holds m_mutex. A fault with for=2 is still in force 1999 ms after arming and gone at
// 2000.
void FaultTable::DropExpired(Clock::time_point now)
{
    m_faults.erase(std::remove_if(m_faults.begin(), m_faults.end(),
                                  [&](const ArmedFault& f) {
                                      return (f.fault.lasts && now - f.armedAt >= *f.fault.lasts)
                                          || (f.fault.count && f.used >= *f.fault.count);
                                  }),
                   m_faults.end());
    m_any = !m_faults.empty();
}

std::optional<ArmedFault> FaultTable::Take(const FaultTarget& target, Clock::time_point now,
                                           const std::function<bool(const ArmedFault&)>& acts)
{
    if (!m_any.load(std::memory_order_relaxed))
        return std::nullopt;
    std::lock_guard<std::mutex> lock(m_mutex);
    DropExpired(now);
    const auto newest = std::find_if(m_faults.rbegin(), m_faults.rend(), [&](const ArmedFault& f) { return f.target == target; });
    // Only the newest is asked: when `acts` refuses, no older fault on the target steps in, and
    // `used` stays put, so count= counts polls acted on. `acts` runs under m_mutex and must not
    // call the table.
    if (newest == m_faults.rend() || (acts && !acts(*newest)))
        return std::nullopt;
    ++newest->used;
    // Copied before the second DropExpired, which may erase the entry: with count=3 the third take
    // brings `used` to 3 and removes it at once.
    const ArmedFault taken = *newest;
    DropExpired(now);
    return taken;
}

std::vector<ArmedFault> FaultTable::Armed(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    DropExpired(now);
    return m_faults;
}
