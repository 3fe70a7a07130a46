#pragma once
#include "responders/poll_event.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// --events PATH: one JSON object per line for every poll and every frame sent
// by hand, flushed per line, so a backend's test suite can follow it live.
class EventLog {
public:
    // Creates (or empties) the file; nothing and `error` when it cannot.
    static std::unique_ptr<EventLog> Open(const std::string& path, std::string& error);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Any thread.
    void Write(const PollEvent& event, std::optional<double> scenarioTime);

private:
    EventLog(std::FILE* file, PollEvent::Clock::time_point start) : m_file(file), m_start(start) {}
    std::mutex m_mutex;
    std::FILE* m_file;
    PollEvent::Clock::time_point m_start;
};

// The event's line, without its line end: what Write writes. `start` is
// the run's start on the monotonic clock.
// `scenarioTime`: seconds since the running scenario's start, if one runs.
std::string EventLine(const PollEvent& event, PollEvent::Clock::time_point start,
                      std::optional<double> scenarioTime = std::nullopt);
