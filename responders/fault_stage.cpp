/*
 * Stands between a built reply and the port, and decides for each frame whether it goes out as
 * built, changed, later or not at all. Pass arms what the schedule has due, takes the fault in
 * force for the frame's target from the FaultTable, and has Plan work out the parts to send. Parts
 * without pauses are sent at once; otherwise SendLater hands them to the link, and a callback
 * finishes the poll's record.
 */
#include "responders/fault_stage.h"

#include "serial/channel_link.h"
#include "serial/log_text.h"

#include <algorithm>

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

Transmission FaultStage::Plan(const OutgoingFrame& frame, const Fault& fault)
{
    const std::vector<std::uint8_t> reply(frame.data, frame.data + frame.count);
    // The lock covers the whole of ApplyFault, since that is where the numbers are drawn.
    std::lock_guard<std::mutex> lock(m_randomMutex);
    return ApplyFault(fault, reply, m_random);
}

void FaultStage::Reseed(unsigned seed)
{
    std::lock_guard<std::mutex> lock(m_randomMutex);
    m_random.seed(seed);
}

int FaultStage::Pass(const OutgoingFrame& frame, CChannelLink& link)
{
    const auto now = FaultTable::Clock::now();
    // Arming comes before Take, with the same `now`, so a fault that falls due at this poll
    // already acts on it. The local pointer keeps the schedule alive if SetSchedule replaces it
    // meanwhile.
    if (const auto schedule = std::atomic_load(&m_schedule); schedule && frame.poll.line != 0)
        schedule->ArmDue(m_faults, now);
    const auto fault = frame.poll.line == 0 ? std::nullopt : m_faults.Take(TargetOf(frame), now);
    if (!fault) {
        const int sent = link.Send(frame.data, frame.count);
        if (frame.event && sent)
            frame.event->sent.emplace(frame.data, frame.data + frame.count);
        Note(frame, sent ? PollEvent::Outcome::Answered : PollEvent::Outcome::SendFailed, nullptr);
        return sent;
    }
    const Transmission parts = Plan(frame, fault->fault);
    // Must come before SendLater, which copies the event with the outcome set here.
    Note(frame, PollEvent::Outcome::Faulted, &*fault);
    if (parts.empty()) {
        link.AppendLogLine(GetTimeStamp() + " " + kUnansweredByFault);
        return 0;
    }
    const bool waits = std::any_of(parts.begin(), parts.end(), [](const TimedPart& p) { return p.after.count() > 0; });
    if (waits) {
        SendLater(frame, parts, link);
        // Says only that the parts were handed over; a failed send shows later, in the callback.
        return 1;
    }
    int sent = 1;
    for (const TimedPart& part : parts) {
        // Send stands left of && so that each part is tried even after one failed. Once 0, `sent`
        // stays 0, and the record keeps just the parts before the failure.
        sent = link.Send(part.bytes.data(), static_cast<std::uint32_t>(part.bytes.size())) && sent;
        if (frame.event && sent) {
            auto& out = frame.event->sent ? *frame.event->sent : frame.event->sent.emplace();
            out.insert(out.end(), part.bytes.begin(), part.bytes.end());
        }
    }
    if (!sent && frame.event)
        frame.event->outcome = PollEvent::Outcome::SendFailed;
    return sent;
}

// A reply that waits goes on the line's transmit timeline: the reader goes
// on reading and answering other addresses, the other line never waits for
// it. The poll's record is finished, and its observer told, once the last
// part is out (or the port closed first: what is left is lost, as on a
// real line).
void FaultStage::SendLater(const OutgoingFrame& frame, const Transmission& parts, CChannelLink& link)
{
    std::vector<TimedBytes> timed;
    for (const TimedPart& part : parts)
        timed.push_back({part.after, part.bytes});
    std::shared_ptr<PollEvent> later;
    if (frame.event && frame.event->observer) {
        // The callback works on its own copy, so it needs nothing of the caller's event once this
        // returns.
        later = std::make_shared<PollEvent>(*frame.event);
        frame.event->toldLater = true;
    }
    link.SendLater(std::move(timed), [later](TransmitTimeline::End end, std::vector<std::uint8_t> sent) {
        if (!later)
            return;
        if (!sent.empty())
            later->sent = std::move(sent);
        // Any other end keeps the Faulted outcome that Note set.
        if (end == TransmitTimeline::End::SendFailed)
            later->outcome = PollEvent::Outcome::SendFailed;
        later->replyEnd = PollEvent::Clock::now();
        later->observer->PollDone(*later);
    });
}
