#include "responders/reply_routines.h"

#include "responders/panel.h"
#include "responders/reply232.h"
#include "serial/channel_link.h"

namespace {

class Direct : public FrameStage {
public:
    ReplyPlan Pass(const OutgoingFrame& frame) override
    {
        if (frame.event)
            frame.event->outcome = PollEvent::Outcome::Answered;
        ReplyPlan plan;
        plan.sender = frame.channel == Channel::k232 ? -1 : frame.address;
        plan.parts.push_back({std::chrono::milliseconds(0), {frame.data, frame.data + frame.count}});
        return plan;
    }
};

} // namespace

FrameStage& DirectFrames()
{
    static Direct direct;
    return direct;
}

ReplyPlan PlanReply232(Panel& panel, PollNumber poll, FrameStage& stage, PollEvent* event,
                       const ReceivedChunk* request)
{
    // Every key saved and every text normalised before the frame goes out.
    const Panel::Answer232 answer = panel.Answer232Now();
    ReplyPlan plan = stage.Pass({Channel::k232, 1, poll, answer.reply.frame.data(), kReplySize232, event, request});
    plan.saved = answer.saved;
    return plan;
}

std::optional<ReplyPlan> PlanReply485(Panel& panel, int address, PollNumber poll, FrameStage& stage,
                                      PollEvent* event, const ReceivedChunk* request)
{
    if (address < 0 || address > 255)
        return std::nullopt;
    const auto answer = panel.Answer485Now(static_cast<std::uint8_t>(address));
    if (!answer)
        return std::nullopt;
    ReplyPlan plan = stage.Pass(
        {Channel::k485, static_cast<std::uint8_t>(address), poll, answer->reply.frame.data(), kReplySize485, event,
         request});
    plan.saved = answer->saved;
    return plan;
}

int SendReply232(Panel& panel, CChannelLink& link)
{
    link.Transmit(PlanReply232(panel, {}, DirectFrames(), nullptr), std::chrono::steady_clock::now());
    return 1;
}

int SendReply485(Panel& panel, CChannelLink& link, int address)
{
    auto plan = PlanReply485(panel, address, {}, DirectFrames(), nullptr);
    if (!plan)
        return 0;
    link.Transmit(std::move(*plan), std::chrono::steady_clock::now());
    return 1;
}
