#pragma once
#include "responders/poll_counter.h"
#include "responders/poll_event.h"
#include "responders/reply485.h"

#include <cstdint>

class CChannelLink;
class Panel;

// A built reply on its way to the port.
struct OutgoingFrame {
    Channel channel;
    std::uint8_t address; // the 485 slot's address; 1 on the 232 line
    PollNumber poll;      // all 0 for the Send button
    const std::uint8_t* data;
    std::uint32_t count;
    PollEvent* event = nullptr; // filled in by the stage when someone records polls
};

// The last step of every reply, between the built frame and the port: what
// goes out, when, or whether at all. It sends through `link`, whose pane
// then shows what really went out. The result of the link's Send, or 0.
class FrameStage {
public:
    virtual int Pass(const OutgoingFrame& frame, CChannelLink& link) = 0;

protected:
    ~FrameStage() = default;
};

// The frame as built, straight to the link.
FrameStage& DirectFrames();

// The 232 reply: the sixteen panel texts read, saved and normalised, then
// the frame handed to `stage`. The result of the stage.
int SendReply232(Panel& panel, CChannelLink& link, PollNumber poll = {}, FrameStage& stage = DirectFrames(),
                 PollEvent* event = nullptr);

// The 485 reply for a queried address: 1 when a slot answered (its frame
// handed to the stage), 0 when none has the address.
int SendReply485(Panel& panel, CChannelLink& link, int address, PollNumber poll = {},
                 FrameStage& stage = DirectFrames(), PollEvent* event = nullptr);
