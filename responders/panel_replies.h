#pragma once
#include "responders/poll_counter.h"
#include "responders/poll_event.h"
#include "responders/reply_routines.h"
#include "serial/channel_seams.h"

#include <atomic>

class CChannelLink;
class Panel;

// The replies of both lines, from the panel: each request is counted and
// answered with a plan on the thread that asks (a port's reader thread); the
// frame goes through the frame stage, and the line's link sends the plan.
class PanelReplies : public PollAnswerer {
public:
    PanelReplies(Panel& panel, CChannelLink& link232, CChannelLink& link485)
        : m_panel(panel), m_link232(link232), m_link485(link485)
    {
    }

    ReplyPlan Answer(Line line, const ReceivedChunk& request) override;

    // The Send button: the 232 reply, counted as no poll.
    int Send232();

    // Null: frames go out as built. Set on the UI thread while no port is open.
    void SetFrameStage(FrameStage* stage) { m_stage = stage ? stage : &DirectFrames(); }
    PollCounter& Polls() { return m_polls; }
    // Told of every poll and hand-sent frame; null for none. Any thread.
    void SetObserver(PollObserver* observer) { m_observer = observer; }
    CChannelLink& Link(Line line) { return line == Line::k232 ? m_link232 : m_link485; }

private:
    Panel& m_panel;
    CChannelLink& m_link232;
    CChannelLink& m_link485;
    FrameStage* m_stage = &DirectFrames();
    PollCounter m_polls;
    std::atomic<PollObserver*> m_observer {nullptr};
};
