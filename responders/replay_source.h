#pragma once
#include "responders/fault.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// Polls answered from a recording (a scenario's [[replay]]) instead of the
// panel. Any thread.
class ReplaySource {
public:
    using Clock = std::chrono::steady_clock;
    struct Reply {
        std::optional<std::vector<std::uint8_t>> frame; // none: left unanswered
        // From the request's end until the first byte is off the wire, and
        // from then until the last is.
        std::chrono::microseconds turnaround {0}, spread {0};
        bool timed = true; // false: sent after the line's own turnaround
        int line = 0;      // the recording's line that answered; 0: none did
    };
    // None: no recording answers `target` now, and the panel does.
    virtual std::optional<Reply> Replay(const FaultTarget& target, const std::uint8_t* request, std::size_t count,
                                        Clock::time_point now) = 0;

protected:
    ~ReplaySource() = default;
};

// The pane line of a poll the recording left unanswered.
constexpr const char* kUnansweredByReplay = "回放：不应答";
