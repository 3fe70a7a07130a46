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

// Maps COM n to `path` in the "Ports" section of ./conn.ini.
void MapComPort(int n, const std::string& path);

// Waits until `done` holds, re-checking when notified; false at the deadline.
bool WaitFor(std::mutex& m, std::condition_variable& cv, const std::function<bool()>& done,
             std::chrono::milliseconds deadline = kDeadline);

// A log pane, UI thread and reply handler for the core, with the test thread
// as the UI thread: reader threads queue their work, the test pumps it. A
// reply asked for is recorded, not sent.
class TestWindow : public LogSink, public UiRunner, public ReplyRequests {
public:
    TestWindow();
    // Gives `link` this pane, UI thread and reply handler.
    void Attach(CChannelLink& link);

    void AppendLine(const std::string& line) override;
    void Post(std::function<void()> task) override;
    void PostLater(int milliseconds, std::function<void()> task) override;
    void Request(unsigned message, std::intptr_t lParam, ReceivedChunk chunk) override;

    // Runs queued UI tasks until `done` holds or the deadline passes.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline);
    std::vector<std::string> Lines();
    struct Message {
        unsigned message;
        std::intptr_t lParam;
        std::size_t linesBefore; // lines in the pane when it was asked for
    };
    std::vector<Message> Messages();

private:

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_timed;
    std::vector<std::string> m_lines;
    std::vector<Message> m_messages;
    unsigned long m_generation = 0; // bumped by every line and message
};

// "HH:MM:SS" at the start of a log line.
bool HasTimeStamp(const std::string& line);
