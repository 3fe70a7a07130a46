#pragma once
#include "serial/channel_link.h"
#include "tests/support/test_line.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A chunk as a port's reader would hand it on, read now.
inline ReceivedChunk ChunkOf(const std::uint8_t* data, std::uint32_t count)
{
    ReceivedChunk chunk;
    chunk.data = data;
    chunk.count = count;
    chunk.lastByte = std::chrono::steady_clock::now();
    return chunk;
}

// Maps COM n to `path` in the "Ports" section of ./conn.ini.
void MapComPort(int n, const std::string& path);

// Waits until `done` holds, re-checking when notified; false at the deadline.
bool WaitFor(std::mutex& m, std::condition_variable& cv, const std::function<bool()>& done,
             std::chrono::milliseconds deadline = kDeadline);

// A log pane, UI thread and reply handler for the core, with the test thread
// as the UI thread: reader threads queue their work, the test pumps it. A
// poll is recorded and not answered.
class TestWindow : public LogSink, public UiRunner, public PollAnswerer {
public:
    TestWindow();
    // Gives `link` this pane, UI thread and reply handler.
    void Attach(CChannelLink& link);

    void AppendLine(const std::string& line) override;
    void Post(std::function<void()> task) override;
    void PostLater(int milliseconds, std::function<void()> task) override;
    ReplyPlan Answer(Line line, const ReceivedChunk& request) override;

    // Runs queued UI tasks until `done` holds or the deadline passes.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline);
    std::vector<std::string> Lines();
    struct Poll {
        Line line;
        int address;             // the 485 chunk's first byte; 0 on 232
        std::size_t linesBefore; // lines in the pane when it was asked for
    };
    std::vector<Poll> Polls();

private:

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_timed;
    std::vector<std::string> m_lines;
    std::vector<Poll> m_polls;
    unsigned long m_generation = 0; // bumped by every line and message
};

// "HH:MM:SS" at the start of a log line.
bool HasTimeStamp(const std::string& line);
