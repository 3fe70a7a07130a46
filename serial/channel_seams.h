#pragma once
#include "serial/serial_port.h"
#include "serial/transmit_timeline.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Where the channel links meet a front end: three small interfaces the front
// end implements. None of them ever makes a reader thread wait for the UI.

// A channel's traffic log pane.
class LogSink {
public:
    // Any thread: takes `line` (which ends in CR LF) at once, in calling
    // order, and shows it on the UI thread later, after the lines before it.
    virtual void AppendLine(const std::string& line) = 0;
    // Reader thread, around the lines of one received chunk (its receive
    // line and the reply's): a sink may hold back showing them until the
    // end, so that showing them never competes with the reply.
    virtual void BeginChunk() {}
    virtual void EndChunk() {}

protected:
    ~LogSink() = default;
};

// The front end's UI thread.
class UiRunner {
public:
    // Any thread: runs `task` later on the UI thread, in posting order. A
    // task for a front end that is gone is dropped unrun.
    virtual void Post(std::function<void()> task) = 0;
    // UI thread: runs `task` on the UI thread after `milliseconds`.
    virtual void PostLater(int milliseconds, std::function<void()> task) = 0;

protected:
    ~UiRunner() = default;
};

// What goes out on a line for one request, and who is told how it went.
struct ReplyPlan {
    std::vector<TimedBytes> parts; // each `after` the one before; none: no reply
    int sender = -1;               // the 485 address that answers; -1 on 232
    // A device that ignores a poll this soon after its last reply (a
    // meter's recovery time); none: it always answers.
    std::optional<std::chrono::milliseconds> recovery;
    std::string unanswered;        // the pane's line when a fault sends nothing
    // Nothing is sent and the line's connections are dropped (a TCP
    // endpoint's; a serial line has none, and the poll goes unanswered).
    bool disconnect = false;
    std::optional<bool> saved;     // whether conn.ini took this reply's keys; none: no save
    // The parts' times hold the device's response time already (a recorded
    // reply, a tap's forwarding): the line's turnaround is not added.
    bool timed = false;
    // Told once the reply is out, given up, or not sent at all.
    std::function<void(const TransmitTimeline::Outcome& outcome, bool ignored)> done;
};

// What answers a line's requests: the typed poll. Called on the port's
// reader thread once the chunk is logged; it only decides, and the link
// sends the plan on the line's timeline.
class PollAnswerer {
public:
    enum class Line { k232, k485 };
    virtual ReplyPlan Answer(Line line, const ReceivedChunk& request) = 0;

protected:
    ~PollAnswerer() = default;
};
