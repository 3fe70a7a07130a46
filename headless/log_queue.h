#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

// Where the log's text finally goes (standard output, a console). Write
// may block for as long as the reader lets it; it runs on the log's own
// thread only. False when the text could not be written and never will.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual bool Write(const std::string& text) = 0;
};

// The log between the replies and a sink that nobody may be reading: Push
// only queues the line, a thread of its own writes it. When the queue holds
// `capacity` bytes, lines are dropped until the writer has taken what is
// queued; the gap is then marked by one line saying how many went.
class LogQueue {
public:
    static constexpr std::size_t kDefaultCapacity = 256 * 1024;
    static constexpr std::chrono::milliseconds kDefaultDrainTime {300};

    explicit LogQueue(std::unique_ptr<TextSink> sink, std::size_t capacity = kDefaultCapacity,
                      std::chrono::milliseconds drainTime = kDefaultDrainTime);
    // Gives the writer up to `drainTime` to write what is queued; a writer
    // still stuck in the sink then is left behind to end with the process.
    ~LogQueue();
    LogQueue(const LogQueue&) = delete;
    LogQueue& operator=(const LogQueue&) = delete;

    // Any thread; never waits for the sink. `line` ends in its newline.
    void Push(std::string line);
    // The lines this thread pushes between Hold and Release are written
    // after the Release (or with another thread's lines): one wake of the
    // writer per reply, after the reply is out.
    void Hold();
    void Release();

    // The line that marks a gap of `dropped` lines.
    static std::string GapLine(unsigned long long dropped);

private:
    struct State;
    std::shared_ptr<State> m_state; // shared with the writer, which may outlive this
    std::chrono::milliseconds m_drainTime;
};
