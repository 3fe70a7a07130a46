#pragma once
#include "responders/fault.h"
#include "responders/poll_counter.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

class PollObserver;

// What became of one poll (or one frame sent by hand): what the event log
// writes and the poll statistics count.
struct PollEvent {
    // NoReply and Unsolicited are a tap's: a forwarded request the device
    // left unanswered, and device bytes no request was open for.
    enum class Outcome { Answered, NoSlot, Faulted, SendFailed, NoReply, Unsolicited };
    using Clock = std::chrono::steady_clock;

    Channel channel = Channel::k232;
    PollNumber poll;                      // all 0: sent by hand
    int address = -1;                     // the 485 address asked for; -1 on 232
    std::vector<std::uint8_t> received;   // the request; empty when sent by hand
    std::optional<std::vector<std::uint8_t>> sent; // every byte that went out; none: nothing did
    Outcome outcome = Outcome::Answered;
    std::optional<FaultKind> faultKind;
    int faultId = 0;                      // 0: no fault acted
    std::optional<double> draw;           // the draw a fault by chance (p=) was decided by
    std::chrono::system_clock::time_point wallTime;
    Clock::time_point requestEnd;         // the request's last byte taken
    std::optional<Clock::duration> silenceBefore; // the quiet the backend left before the request
    Clock::time_point replyEnd;           // the reply's last byte written
    // The reply on the wire: when it was due to begin (after turnaround and
    // delay), when its first and its last byte were written (epoch: none).
    Clock::time_point firstDue, firstSent, lastSent;
    std::optional<int> collision;         // the 485 address whose reply it collided with
    // A tap's: when the request's last byte went on to the device, from
    // which the device's response time runs (epoch: not a tap's).
    Clock::time_point forwarded;
    int replayLine = 0;                   // the recording's line a replay answered from; 0: none
    std::chrono::nanoseconds character {0}; // the line's character time (0: no port open)
    PollObserver* observer = nullptr;     // who is told of it once it is over
};

// Told of every poll once it has been answered or not. On the thread that
// answered (a port's reader thread, the UI thread for Send, or the line's
// transmit timeline for a reply sent late); never waits.
class PollObserver {
public:
    // On the reader thread as the request comes, in the line's order,
    // before it is answered.
    virtual void PollArrived(const PollEvent&) {}
    virtual void PollDone(const PollEvent& event) = 0;

protected:
    ~PollObserver() = default;
};
