#include "responders/panel_replies.h"

#include "serial/channel_link.h"

#include <memory>

namespace {

// A poll's record, begun when it is asked for; made only when someone is
// told of polls, so that nobody listening costs nothing.
std::shared_ptr<PollEvent> Begin(Channel channel, PollNumber poll, const ReceivedChunk* request,
                                 PollObserver* observer, CChannelLink& link)
{
    if (!observer)
        return nullptr;
    auto event = std::make_shared<PollEvent>();
    event->channel = channel;
    event->poll = poll;
    event->observer = observer;
    event->wallTime = std::chrono::system_clock::now();
    if (const auto line = link.OpenLine())
        event->character = line->CharacterTime();
    event->requestEnd = PollEvent::Clock::now();
    if (request) {
        event->requestEnd = request->lastByte;
        event->silenceBefore = request->silenceBefore;
        event->received.assign(request->data, request->data + request->count);
    }
    return event;
}

// The record is finished from how the reply went on the wire, and its
// observer told, once the link is done with the plan.
void TellWhenDone(ReplyPlan& plan, std::shared_ptr<PollEvent> event)
{
    if (!event)
        return;
    plan.done = [event](const TransmitTimeline::Outcome& out, bool ignored) {
        if (!out.sent.empty())
            event->sent = out.sent;
        if (out.end == TransmitTimeline::End::SendFailed)
            event->outcome = PollEvent::Outcome::SendFailed;
        if (event->faultKind == FaultKind::Recover && !ignored) { // answered: the device had recovered
            event->outcome = PollEvent::Outcome::Answered;
            event->faultKind.reset();
            event->faultId = 0;
        }
        event->firstDue = out.firstDue;
        event->firstSent = out.firstSent;
        event->lastSent = out.lastSent;
        event->collision = out.collidedWith;
        event->replyEnd = out.sent.empty() ? PollEvent::Clock::now() : out.lastSent;
        event->observer->PollDone(*event);
    };
}

// The recorded reply's time on this line: the first byte off the wire the
// recorded time after the request (a byte spaced here or by a UART is off a
// character after it is begun), and a pause the recording had inside the reply, beyond the
// line's own characters, before its last byte.
void TimeAsRecorded(ReplyPlan& plan, const ReplaySource::Reply& reply, CChannelLink& link)
{
    plan.timed = reply.timed;
    if (!reply.timed || plan.parts.empty())
        return;
    const auto line = link.OpenLine();
    const auto character = std::chrono::duration_cast<std::chrono::microseconds>(line ? line->CharacterTime() : std::chrono::nanoseconds {});
    const bool asBuilt = plan.parts.size() == 1 && plan.parts[0].bytes == *reply.frame;
    const auto wire = link.Spaced() ? character : std::chrono::microseconds {};
    plan.parts.front().after += std::max(reply.turnaround - wire, std::chrono::microseconds {});
    const auto n = static_cast<long>(asBuilt ? plan.parts[0].bytes.size() : 0);
    const auto pause = reply.spread - character * (n - 1);
    if (n > 1 && pause > character * 3 / 2) {
        const std::uint8_t last = plan.parts[0].bytes.back();
        plan.parts[0].bytes.pop_back();
        plan.parts.push_back({pause, {last}}); // after the byte is taken: this may move the parts
    }
}

} // namespace

std::optional<ReplyPlan> PanelReplies::PlanReplayed(Line line, int address, PollNumber poll,
                                                    const ReceivedChunk& request, PollEvent* event)
{
    const auto source = std::atomic_load(&m_replay);
    if (!source)
        return std::nullopt;
    const FaultTarget target {line == Line::k232 ? 232 : 485, line == Line::k232 ? 0 : address};
    const auto reply = source->Replay(target, request.data, request.count, std::chrono::steady_clock::now());
    if (!reply)
        return std::nullopt;
    if (event)
        event->replayLine = reply->line;
    if (!reply->frame) {
        ReplyPlan plan;
        plan.unanswered = kUnansweredByReplay;
        return plan;
    }
    const Channel channel = line == Line::k232 ? Channel::k232 : Channel::k485;
    ReplyPlan plan = m_stage->Pass({channel, static_cast<std::uint8_t>(line == Line::k232 ? 1 : address), poll,
                                    reply->frame->data(), static_cast<std::uint32_t>(reply->frame->size()), event, &request});
    plan.sender = line == Line::k232 ? -1 : address;
    TimeAsRecorded(plan, *reply, Link(line));
    return plan;
}

ReplyPlan PanelReplies::Answer(Line line, const ReceivedChunk& request)
{
    PollObserver* observer = m_observer.load();
    std::shared_ptr<PollEvent> event;
    ReplyPlan plan;
    if (line == Line::k232) {
        const PollNumber poll = m_polls.Count(Channel::k232, 1);
        event = Begin(Channel::k232, poll, &request, observer, m_link232);
        if (auto replayed = PlanReplayed(line, -1, poll, request, event.get()))
            plan = std::move(*replayed);
        else
            plan = PlanReply232(m_panel, poll, *m_stage, event.get(), &request);
    } else {
        const int address = request.data[0];
        const PollNumber poll = m_polls.Count(Channel::k485, static_cast<std::uint8_t>(address));
        event = Begin(Channel::k485, poll, &request, observer, m_link485);
        if (event)
            event->address = address;
        auto planned = PlanReplayed(line, address, poll, request, event.get());
        if (!planned)
            planned = PlanReply485(m_panel, address, poll, *m_stage, event.get(), &request);
        if (planned)
            plan = std::move(*planned);
        else if (event)
            event->outcome = PollEvent::Outcome::NoSlot;
    }
    if (event)
        observer->PollArrived(*event);
    TellWhenDone(plan, std::move(event));
    return plan;
}

int PanelReplies::Send232()
{
    auto event = Begin(Channel::k232, {}, nullptr, m_observer.load(), m_link232);
    ReplyPlan plan = PlanReply232(m_panel, {}, *m_stage, event.get());
    TellWhenDone(plan, std::move(event));
    m_link232.Transmit(std::move(plan), std::chrono::steady_clock::now());
    return 1;
}
