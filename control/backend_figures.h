#pragma once
#include "responders/poll_event.h"

#include <array>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What the backend did, per line and per 485 address, measured from the
// polls it sent: how often and how evenly it polled, the shortest quiet it
// left before a request (in characters of the line), its malformed
// requests, and how it retried an address that did not answer. Any thread.
class BackendFigures {
public:
    using Clock = PollEvent::Clock;

    // One target's figures.
    struct Figures {
        unsigned long polls = 0;
        // Poll intervals, ms: their sum and largest, and the newest ones for a p95.
        double intervalSum = 0, intervalMax = 0;
        unsigned long intervals = 0;
        std::deque<double> recentIntervals;
        std::optional<Clock::time_point> lastPoll;
        // The quiet before a request, in characters.
        std::optional<double> shortestSilence;
        unsigned long shortSilences = 0; // under 3.5 characters
        unsigned long badCrc = 0, badLength = 0, otherFunction = 0;
        // Runs of polls nothing answered: how many, and the last one's.
        unsigned long silentRuns = 0, longestRun = 0;
        unsigned long runPolls = 0; // in the run going on; 0: none
        std::optional<Clock::time_point> runStart, runLast;
        struct Run {
            unsigned long retries = 0;
            double spacingMs = 0;  // mean interval between its polls
            double returnMs = 0;   // from its last unanswered poll to the answered one after it
        };
        std::optional<Run> lastRun;
        unsigned long mostRetries = 0; // of the runs that ended
        double longestReturnMs = 0;
    };

    // The newest intervals kept for the p95.
    static constexpr std::size_t kRecentIntervals = 4096;

    BackendFigures() : m_since(Clock::now()), m_sinceWall(std::chrono::system_clock::now()) {}

    // A poll as it arrives (in the order of the line), and once it is over
    // (a late reply's later); frames sent by hand are not the backend's.
    void Arrived(const PollEvent& event);
    void Done(const PollEvent& event);
    // Starts the figures again.
    void Reset();
    // {"since":"...","seconds":S,"232":{...},"485":{...,"addresses":{"5":{...}}}}
    std::string Json() const;
    // A copy of one target's: a line's (no address) or a 485 address's.
    Figures Of(int channel, std::optional<int> address) const;
    Clock::time_point Since() const;
    // The same moment on the wall clock, as `since` gives it.
    std::chrono::system_clock::time_point SinceWall() const;
    // The 485 addresses polled since then, in order.
    std::vector<int> Addresses() const;
    // A target's p95 over its newest intervals, ms; none before two polls.
    static std::optional<double> P95(const Figures& f);

private:
    static void Arrive(Figures& f, const PollEvent& e, std::optional<double> silenceChars);
    static void Finish(Figures& f, const PollEvent& e);
    // The line's figures, and the address's on the 485 line (else null).
    std::pair<Figures*, Figures*> TargetsOf(const PollEvent& e);
    static std::string FiguresJson(const Figures& f);

    mutable std::mutex m_mutex;
    Clock::time_point m_since;
    std::chrono::system_clock::time_point m_sinceWall;
    Figures m_232, m_485;
    std::array<Figures, 256> m_addresses;
    std::array<bool, 256> m_polled {};
};
