/*
 * Takes a reply from the panel to its line: the panel works out the answer, the link is told how
 * the save went, and the stage gets the frame. The frame's data points into a local answer, so it
 * is valid only during Pass; a stage that sends later needs its own copy.
 */
#include "responders/reply_routines.h"

#include "responders/panel.h"
#include "responders/reply232.h"
#include "serial/channel_link.h"

namespace {

class Direct : public FrameStage {
public:
    int Pass(const OutgoingFrame& frame, CChannelLink& link) override
    {
        const int sent = link.Send(frame.data, frame.count);
        if (frame.event) {
            // A Send result of 0 counts as failure, and then `sent` stays empty.
            frame.event->outcome = sent ? PollEvent::Outcome::Answered : PollEvent::Outcome::SendFailed;
            if (sent)
                frame.event->sent.emplace(frame.data, frame.data + frame.count);
        }
        return sent;
    }
};

} // namespace

FrameStage& DirectFrames()
{
    static Direct direct;
    return direct;
}

int SendReply232(Panel& panel, CChannelLink& link, PollNumber poll, FrameStage& stage, PollEvent* event)
{
    // Every key saved and every text normalised before the frame goes out.
    const Panel::Answer232 answer = panel.Answer232Now();
    link.NoteSettingsWrite(answer.saved);
    return stage.Pass({Channel::k232, 1, poll, answer.reply.frame.data(), kReplySize232, event}, link);
}

namespace {

std::optional<Panel::Answer485> Answer(Panel& panel, int address, CChannelLink& link)
{
    // Checked before the cast, which would turn 256 into 0 and ask for another device.
    if (address < 0 || address > 255)
        return std::nullopt;
    auto answer = panel.Answer485Now(static_cast<std::uint8_t>(address));
    if (answer)
        link.NoteSettingsWrite(answer->saved);
    return answer;
}

} // namespace

int SendReply485(Panel& panel, CChannelLink& link, int address, PollNumber poll, FrameStage& stage, PollEvent* event)
{
    const auto answer = Answer(panel, address, link);
    if (!answer)
        return 0;
    // The stage's result is dropped: the return value tells whether a slot answered, not whether
    // the bytes went out.
    stage.Pass({Channel::k485, static_cast<std::uint8_t>(address), poll, answer->reply.frame.data(), kReplySize485,
                event},
               link);
    return 1;
}
