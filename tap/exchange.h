#pragma once
#include "responders/poll_event.h"
#include "serial/serial_port.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// One request through the tap and what the device sent back within the
// time-out: the recording's line in the making. Pure; the tap keeps it
// under its lock.
class Exchange {
public:
    using Clock = PollEvent::Clock;

    Exchange(Channel channel, PollNumber poll, const ReceivedChunk& request, std::chrono::nanoseconds character,
             std::chrono::system_clock::time_point wallTime);

    // The request's last byte went out to the device at `at`; or it did
    // not go out at all.
    void Forwarded(Clock::time_point at);
    void NotForwarded();
    // Until it is known when the request went out, any reply is taken.
    bool Awaits(Clock::time_point firstByte, std::chrono::milliseconds timeout) const;
    // When the device's reply may come no more; none while the request
    // is still on its way out.
    std::optional<Clock::time_point> Deadline(std::chrono::milliseconds timeout) const;

    void AddReply(const std::uint8_t* data, std::uint32_t count, Clock::time_point lastByte);

    int Address() const { return m_event.address; }
    // The line as it stands: answered when any reply came.
    PollEvent Event() const;

private:
    PollEvent m_event;
    bool m_forwardKnown = false;
    bool m_forwardFailed = false;
    Clock::time_point m_firstReplyLast; // the first reply chunk's last byte
    std::uint32_t m_firstReplyCount = 0;
};

// When a chunk of `count` bytes whose last byte was read at `lastByte`
// began on the wire, a character time apart.
PollEvent::Clock::time_point FirstByteOf(std::uint32_t count, PollEvent::Clock::time_point lastByte,
                                         std::chrono::nanoseconds character);

// Device bytes that came with no exchange open: a line of their own.
PollEvent UnsolicitedEvent(Channel channel, const ReceivedChunk& chunk, std::chrono::nanoseconds character,
                           std::chrono::system_clock::time_point wallTime);
