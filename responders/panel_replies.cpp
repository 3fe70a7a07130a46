#include "responders/panel_replies.h"

#include "serial/channel_link.h"

#include <memory>

namespace {

// A poll's record, begun when it is asked for; made only when someone is
// told of polls, so that nobody listening costs nothing.
std::shared_ptr<PollEvent> Begin(Channel channel, PollNumber poll, const ReceivedChunk* request,
                                 PollObserver* observer)
{
    if (!observer)
        return nullptr;
    auto event = std::make_shared<PollEvent>();
    event->channel = channel;
    event->poll = poll;
    event->observer = observer;
    event->wallTime = std::chrono::system_clock::now();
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

} // namespace

ReplyPlan PanelReplies::Answer(Line line, const ReceivedChunk& request)
{
    PollObserver* observer = m_observer.load();
    std::shared_ptr<PollEvent> event;
    ReplyPlan plan;
    if (line == Line::k232) {
        const PollNumber poll = m_polls.Count(Channel::k232, 1);
        event = Begin(Channel::k232, poll, &request, observer);
        plan = PlanReply232(m_panel, poll, *m_stage, event.get(), &request);
    } else {
        const int address = request.data[0];
        const PollNumber poll = m_polls.Count(Channel::k485, static_cast<std::uint8_t>(address));
        event = Begin(Channel::k485, poll, &request, observer);
        if (event)
            event->address = address;
        auto planned = PlanReply485(m_panel, address, poll, *m_stage, event.get(), &request);
        if (planned)
            plan = std::move(*planned);
        else if (event)
            event->outcome = PollEvent::Outcome::NoSlot;
    }
    TellWhenDone(plan, std::move(event));
    return plan;
}

int PanelReplies::Send232()
{
    auto event = Begin(Channel::k232, {}, nullptr, m_observer.load());
    ReplyPlan plan = PlanReply232(m_panel, {}, *m_stage, event.get());
    TellWhenDone(plan, std::move(event));
    m_link232.Transmit(std::move(plan), std::chrono::steady_clock::now());
    return 1;
}
