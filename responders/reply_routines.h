#pragma once
#include "responders/poll_counter.h"
#include "responders/poll_event.h"
#include "responders/reply485.h"
#include "serial/channel_seams.h"

#include <cstdint>
#include <optional>

class CChannelLink;
class Panel;

// A built reply on its way to the line.
struct OutgoingFrame {
    Channel channel;
    std::uint8_t address; // the 485 slot's address; 1 on the 232 line
    PollNumber poll;      // all 0 for the Send button
    const std::uint8_t* data;
    std::uint32_t count;
    PollEvent* event = nullptr; // filled in by the stage when someone records polls
    const ReceivedChunk* request = nullptr; // what the backend sent; none for the Send button
};

// The last step of every reply, between the built frame and the line: what
// goes out, when, or whether at all, as a plan the line's link carries out.
class FrameStage {
public:
    virtual ReplyPlan Pass(const OutgoingFrame& frame) = 0;

protected:
    ~FrameStage() = default;
};

// The frame as built.
FrameStage& DirectFrames();

// The 232 reply: the sixteen panel texts read, saved and normalised, then
// the frame handed to `stage`.
ReplyPlan PlanReply232(Panel& panel, PollNumber poll, FrameStage& stage, PollEvent* event,
                       const ReceivedChunk* request = nullptr);
// The 485 reply for a queried address; none when no slot has the address.
std::optional<ReplyPlan> PlanReply485(Panel& panel, int address, PollNumber poll, FrameStage& stage,
                                      PollEvent* event, const ReceivedChunk* request = nullptr);

// A reply sent by hand, as built, through `link`: 1 when one went on its way
// (for 485: when a slot has the address).
int SendReply232(Panel& panel, CChannelLink& link);
int SendReply485(Panel& panel, CChannelLink& link, int address);
