#pragma once
#include "control/backend_figures.h"
#include "control/event_log.h"
#include "responders/poll_event.h"

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Every poll, counted as the control channel reports it, handed to the event
// log when there is one, and waited for by `wait` commands.
class PollRecorder : public PollObserver {
public:
    struct AddressCounts {
        unsigned long polls = 0, answered = 0, unanswered = 0, faulted = 0;
    };
    struct Counts {
        unsigned long polls232 = 0, polls485 = 0, faulted232 = 0, sentByHand = 0;
        std::array<AddressCounts, 256> addresses {};
    };

    // `scenarioTime` gives each event its scenario time (none when none runs).
    using ScenarioTime = std::function<std::optional<double>(PollEvent::Clock::time_point)>;
    explicit PollRecorder(std::unique_ptr<EventLog> log = nullptr, ScenarioTime scenarioTime = {})
        : m_log(std::move(log)), m_scenarioTime(std::move(scenarioTime))
    {
    }

    void PollArrived(const PollEvent& event) override { m_figures.Arrived(event); }
    void PollDone(const PollEvent& event) override;
    bool HasLog() const { return m_log != nullptr; }
    // Event log lines dropped so far (none without a log).
    unsigned long long EventsDropped() const { return m_log ? m_log->Dropped() : 0; }
    Counts Snapshot() const;
    BackendFigures& Figures() { return m_figures; }
    // Polls on `channel` so far.
    unsigned long Polls(Channel channel) const;
    // Blocks until `channel` has had `polls` polls in all; false at the
    // time-out or when Stop was called.
    bool WaitForPolls(Channel channel, unsigned long polls, std::chrono::milliseconds timeout);
    // Ends every wait, now and later: the program is ending.
    void Stop();

private:
    std::unique_ptr<EventLog> m_log;
    ScenarioTime m_scenarioTime;
    mutable std::mutex m_mutex;
    std::condition_variable m_polled;
    Counts m_counts;
    BackendFigures m_figures;
    bool m_stopped = false;
};
