#include "tap/exchange.h"

#include <algorithm>

Exchange::Exchange(Channel channel, PollNumber poll, const ReceivedChunk& request, std::chrono::nanoseconds character,
                   std::chrono::system_clock::time_point wallTime)
{
    m_event.channel = channel;
    m_event.poll = poll;
    m_event.received.assign(request.data, request.data + request.count);
    m_event.address = channel == Channel::k485 && request.count > 0 ? request.data[0] : -1;
    m_event.wallTime = wallTime;
    m_event.requestEnd = request.lastByte;
    m_event.silenceBefore = request.silenceBefore;
    m_event.character = character;
}

void Exchange::Forwarded(Clock::time_point at)
{
    m_event.forwarded = at;
    m_forwardKnown = true;
}

void Exchange::NotForwarded()
{
    m_forwardKnown = true;
    m_forwardFailed = true;
}

std::optional<Exchange::Clock::time_point> Exchange::Deadline(std::chrono::milliseconds timeout) const
{
    if (!m_forwardKnown)
        return std::nullopt;
    // A request that never went out waits from the request's end: the
    // device may still have heard some of it.
    return (m_forwardFailed ? m_event.requestEnd : m_event.forwarded) + timeout;
}

bool Exchange::Awaits(Clock::time_point firstByte, std::chrono::milliseconds timeout) const
{
    const auto deadline = Deadline(timeout);
    return !deadline || firstByte <= *deadline;
}

void Exchange::AddReply(const std::uint8_t* data, std::uint32_t count, Clock::time_point lastByte)
{
    if (!m_event.sent) {
        m_event.sent.emplace();
        m_firstReplyLast = lastByte;
        m_firstReplyCount = count;
    }
    m_event.sent->insert(m_event.sent->end(), data, data + count);
    m_event.lastSent = lastByte;
    m_event.replyEnd = lastByte;
}

PollEvent Exchange::Event() const
{
    PollEvent e = m_event;
    if (m_forwardFailed)
        e.outcome = PollEvent::Outcome::SendFailed;
    else
        e.outcome = e.sent ? PollEvent::Outcome::Answered : PollEvent::Outcome::NoReply;
    // A replay waits first minus forwarded before it answers: the device
    // cannot have begun before the request was out, nor after its first
    // chunk was read. The forwarding's time is taken once its write has
    // returned, which a loaded machine can delay past the device's reply:
    // then the reply's first byte bounds it.
    if (e.sent) {
        e.firstSent = std::min(std::max(m_event.forwarded, FirstByteOf(m_firstReplyCount, m_firstReplyLast, e.character)),
                               m_firstReplyLast);
        e.forwarded = std::min(e.forwarded, e.firstSent);
    }
    return e;
}

PollEvent::Clock::time_point FirstByteOf(std::uint32_t count, PollEvent::Clock::time_point lastByte,
                                         std::chrono::nanoseconds character)
{
    const auto before = std::chrono::duration_cast<PollEvent::Clock::duration>(character * (count > 0 ? count - 1 : 0));
    return lastByte - before;
}

PollEvent UnsolicitedEvent(Channel channel, const ReceivedChunk& chunk, std::chrono::nanoseconds character,
                           std::chrono::system_clock::time_point wallTime)
{
    PollEvent e;
    e.channel = channel;
    e.outcome = PollEvent::Outcome::Unsolicited;
    e.sent.emplace(chunk.data, chunk.data + chunk.count);
    e.wallTime = wallTime;
    e.character = character;
    e.firstSent = FirstByteOf(chunk.count, chunk.lastByte, character);
    e.lastSent = chunk.lastByte;
    e.replyEnd = chunk.lastByte;
    e.requestEnd = e.firstSent; // its "mono" is when it began; reply_ms how long it took
    return e;
}
