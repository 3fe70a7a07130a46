/*
 * Turns a request into a counted reply: Request counts the poll, has SendReply232 or SendReply485
 * pass the frame through m_stage, then tells the observer unless the event is to be told later.
 * Send232 takes the same path with an all-zero poll number. Each call loads the observer pointer
 * once, so the one that gets the record is the one it was begun for.
 */
#include "responders/panel_replies.h"

#include "serial/channel_link.h"

namespace {

// A poll's record, begun when it is asked for; filled in only when someone
// is told of polls, so that nobody listening costs nothing.
PollEvent Begin(Channel channel, PollNumber poll, ReceivedChunk chunk, PollObserver* observer)
{
    PollEvent event;
    event.channel = channel;
    event.poll = poll;
    event.observer = observer;
    if (observer) {
        event.requestEnd = PollEvent::Clock::now();
        event.wallTime = std::chrono::system_clock::now();
        if (chunk.data)
            event.received.assign(chunk.data, chunk.data + chunk.count);
    }
    return event;
}

} // namespace

void PanelReplies::Request(unsigned message, std::intptr_t lParam, ReceivedChunk chunk)
{
    PollObserver* observer = m_observer.load();
    PollEvent event;
    if (message == WM_SEND_232) {
        // Counted even when nobody observes, since the stage is handed the number as well.
        event = Begin(Channel::k232, m_polls.Count(Channel::k232, 1), chunk, observer);
        SendReply232(m_panel, m_link232, event.poll, *m_stage, observer ? &event : nullptr);
    } else if (message == WM_SEND_485) {
        const int address = static_cast<int>(lParam);
        event = Begin(Channel::k485, m_polls.Count(Channel::k485, static_cast<std::uint8_t>(address)), chunk, observer);
        event.address = address;
        // 0 means only that no slot has the address; after a failed send the result is still 1 and
        // the stage's outcome stands.
        if (!SendReply485(m_panel, m_link485, address, event.poll, *m_stage, observer ? &event : nullptr))
            event.outcome = PollEvent::Outcome::NoSlot;
    } else {
        return;
    }
    if (observer && !event.toldLater) {
        event.replyEnd = PollEvent::Clock::now();
        observer->PollDone(event);
    }
}

int PanelReplies::Send232()
{
    PollObserver* observer = m_observer.load();
    PollEvent event = Begin(Channel::k232, {}, {}, observer);
    const int sent = SendReply232(m_panel, m_link232, {}, *m_stage, observer ? &event : nullptr);
    if (observer) {
        event.replyEnd = PollEvent::Clock::now();
        observer->PollDone(event);
    }
    return sent;
}
