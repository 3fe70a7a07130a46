/*
 * Puts the armed faults between a built frame and the port. Pass arms what a schedule has due,
 * asks the table for the target's fault, then lets ApplyFault shape the parts; without a fault the
 * frame goes to DirectFrames. Acts runs inside Take, under the table's lock, and takes
 * m_randomMutex there, so code holding m_randomMutex must not call the table.
 */
#include "responders/fault_stage.h"

namespace {

FaultTarget TargetOf(const OutgoingFrame& frame)
{
    return frame.channel == Channel::k232 ? FaultTarget {232, 0} : FaultTarget {485, frame.address};
}

void Note(const OutgoingFrame& frame, PollEvent::Outcome outcome, const ArmedFault* fault)
{
    if (!frame.event)
        return;
    frame.event->outcome = outcome;
    if (fault) {
        frame.event->faultKind = fault->fault.kind;
        frame.event->faultId = fault->id;
    }
}

} // namespace

// The caller holds m_randomMutex for as long as it uses the reference. try_emplace seeds a fault's
// generator at its first draw only; later polls go on from where it stands, and Reseed leaves it
// alone.
std::mt19937& FaultStage::RandomOf(const ArmedFault& fault)
{
    if (!fault.fault.seed)
        return m_random;
    // The oldest faults' sequences go first: by then they are almost surely cleared.
    if (m_ownRandom.size() >= 1024 && !m_ownRandom.count(fault.id))
        m_ownRandom.erase(m_ownRandom.begin());
    return m_ownRandom.try_emplace(fault.id, *fault.fault.seed).first->second;
}

Transmission FaultStage::Plan(const OutgoingFrame& frame, const ArmedFault& armed)
{
    const Fault& fault = armed.fault;
    const std::vector<std::uint8_t> reply(frame.data, frame.data + frame.count);
    std::vector<std::uint8_t> request;
    if (frame.request)
        request.assign(frame.request->data, frame.request->data + frame.request->count);
    std::lock_guard<std::mutex> lock(m_randomMutex);
    return ApplyFault(fault, reply, RandomOf(armed), request);
}

// A fault by chance acts when a draw from the seeded sequence falls under
// its p; the draw goes in the poll's event, so a run can be followed.
bool FaultStage::Acts(const ArmedFault& fault, const OutgoingFrame& frame)
{
    if (!fault.fault.chance)
        return true;
    double draw = 0;
    {
        std::lock_guard<std::mutex> lock(m_randomMutex);
        draw = std::uniform_real_distribution<double>(0, 1)(RandomOf(fault));
    }
    if (frame.event)
        frame.event->draw = draw;
    // Draws lie in [0, 1), so p=1 always acts; with p=0.25 a draw of 0.1 acts and 0.25 does not.
    return draw < *fault.fault.chance;
}

void FaultStage::Reseed(unsigned seed)
{
    {
        std::lock_guard<std::mutex> lock(m_randomMutex);
        m_random.seed(seed);
    }
    // Called after the lock is released, so the callback may itself cause draws without a
    // deadlock.
    if (m_reseeded)
        m_reseeded(seed);
}

ReplyPlan FaultStage::Pass(const OutgoingFrame& frame)
{
    const auto now = FaultTable::Clock::now();
    // The loaded copy keeps the schedule alive through ArmDue even if SetSchedule replaces it
    // meanwhile. Arming comes before Take so that this poll already meets a fault due now.
    if (const auto schedule = std::atomic_load(&m_schedule); schedule && frame.poll.line != 0)
        schedule->ArmDue(m_faults, now);
    const auto fault = frame.poll.line == 0 ? std::nullopt
                                            : m_faults.Take(TargetOf(frame), now,
                                                            [&](const ArmedFault& f) { return Acts(f, frame); });
    if (!fault)
        return DirectFrames().Pass(frame);
    ReplyPlan plan;
    plan.sender = frame.channel == Channel::k232 ? -1 : frame.address;
    Note(frame, PollEvent::Outcome::Faulted, &*fault);
    plan.unanswered = std::string(kUnansweredByFault);
    // ApplyFault leaves the reply of a recover fault as it is; the time travels in the plan
    // instead.
    if (fault->fault.kind == FaultKind::Recover)
        plan.recovery = std::chrono::milliseconds(fault->fault.value);
    plan.disconnect = fault->fault.kind == FaultKind::Disconnect;
    plan.parts = Plan(frame, *fault);
    return plan;
}
