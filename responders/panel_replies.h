#pragma once
#include "responders/poll_counter.h"
#include "responders/poll_event.h"
#include "responders/replay_source.h"
#include "responders/reply_routines.h"
#include "serial/channel_seams.h"

#include <atomic>
#include <memory>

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
    // Asked before the panel for every poll; null: none. Any thread.
    void SetReplaySource(std::shared_ptr<ReplaySource> source) { std::atomic_store(&m_replay, std::move(source)); }

private:
    // A recording's reply for the poll, through the frame stage; none when
    // no recording answers it now.
    std::optional<ReplyPlan> PlanReplayed(Line line, int address, PollNumber poll, const ReceivedChunk& request,
                                          PollEvent* event);

    Panel& m_panel;
    CChannelLink& m_link232;
    CChannelLink& m_link485;
    FrameStage* m_stage = &DirectFrames();
    PollCounter m_polls;
    std::atomic<PollObserver*> m_observer {nullptr};
    std::shared_ptr<ReplaySource> m_replay; // std::atomic_load / atomic_store only
};
