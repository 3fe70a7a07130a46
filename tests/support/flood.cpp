/*
 * Keeps two threads polling one rig, one per line, until the stop flag is set. Each thread alone
 * writes its plain tally, which is complete only after Stop has joined it; the counters watched
 * meanwhile are atomic.
 */
#include "tests/support/flood.h"

Flood::Flood(ResponderRig& rig, std::chrono::milliseconds timeout)
    : m_rig(rig), m_timeout(timeout), m_thread232([this] { Run232(); }), m_thread485([this] { Run485(); })
{
}

void Flood::Run232()
{
    while (!m_stop) {
        const PollOutcome o = m_rig.Poll232(m_timeout);
        m_tally232.Add(o);
        m_ok232 += o.kind == PollOutcome::Kind::Ok;
        ++m_polls;
    }
}

void Flood::Run485()
{
    const auto& answered = m_rig.expected().answered485;
    const auto& silent = m_rig.expected().silent485;
    for (std::size_t i = 0; !m_stop; ++i) {
        std::optional<std::uint8_t> quiet;
        if (i % 4 == 3) {
            // Rounds 3, 7 and 11 pick entries 0, 37 and 74, wrapped to the list's size, which must
            // not be 0.
            quiet = silent[(i / 4 * 37) % silent.size()];
            ++m_silentChecks;
        }
        const PollOutcome o = m_rig.Poll485(answered[i % answered.size()], quiet, m_timeout);
        m_tally485.Add(o);
        m_ok485 += o.kind == PollOutcome::Kind::Ok;
        ++m_polls;
    }
}

PollTally Flood::Stop()
{
    m_stop = true;
    if (m_thread232.joinable())
        m_thread232.join();
    if (m_thread485.joinable())
        m_thread485.join();
    PollTally all = m_tally232;
    all.Add(m_tally485);
    return all;
}
