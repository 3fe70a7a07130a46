#pragma once
#include <cstdint>
#include <functional>
#include <string>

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

// What a receive handler asks for once the chunk is logged: WM_SEND_232, or
// WM_SEND_485 with the queried address as lParam. Called on the port's
// reader thread; the reply is built and written there.
// The request as received, for whatever records polls; valid during the call.
struct ReceivedChunk {
    const std::uint8_t* data = nullptr;
    std::uint32_t count = 0;
};

class ReplyRequests {
public:
    virtual void Request(unsigned message, std::intptr_t lParam, ReceivedChunk chunk) = 0;

protected:
    ~ReplyRequests() = default;
};
