#pragma once
#include "responders/poll_event.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class EventFile;

// --events PATH: one JSON object per line for every poll and every frame sent
// by hand, so a backend's test suite can follow it live. Lines go to the file
// from a thread of the log's own: a poll never waits for the file. What the
// file cannot take (a FIFO nobody reads, a full disk) is dropped whole,
// counted, and said once per spell.
class EventLog {
public:
    // Told what went wrong with the log, once per spell, on the log's thread.
    using Say = std::function<void(const std::string& sentence)>;
    // Creates (or empties) the file; nothing and `error` when it cannot.
    static std::unique_ptr<EventLog> Open(const std::string& path, std::string& error, Say say = {});
    // Writes what the file takes without waiting, then drops the rest.
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Any thread; never waits for the file.
    void Write(const PollEvent& event, std::optional<double> scenarioTime);
    // Lines dropped so far.
    unsigned long long Dropped() const { return m_dropped; }

    // Lines waiting for the file at most, in bytes: beyond it they are
    // dropped rather than held without end.
    static constexpr std::size_t kMaxQueuedBytes = 1 << 20;

private:
    EventLog(std::unique_ptr<EventFile> file, std::string path, Say say);
    void Run();
    bool WriteOne(const std::string& line);
    bool Stopping();
    void TellDrops();
    void Tell(const std::string& sentence) const;

    std::unique_ptr<EventFile> m_file;
    const std::string m_path;
    const Say m_say;
    const PollEvent::Clock::time_point m_start;
    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<std::string> m_queue; // under m_mutex
    std::size_t m_queuedBytes = 0;   // under m_mutex
    bool m_stopping = false;         // under m_mutex
    bool m_saidFull = false;         // under m_mutex: this spell of drops is said
    bool m_fullToSay = false;        // under m_mutex
    bool m_saidFailed = false;       // the writer's own
    std::atomic<unsigned long long> m_dropped {0};
    std::thread m_writer;
};

// The event's line, without its line end: what Write writes. `start` is
// the run's start on the monotonic clock.
// `scenarioTime`: seconds since the running scenario's start, if one runs.
// Local time with milliseconds: 2026-12-16T10:15:02.123
std::string WallTimeText(std::chrono::system_clock::time_point t);

std::string EventLine(const PollEvent& event, PollEvent::Clock::time_point start,
                      std::optional<double> scenarioTime = std::nullopt);
