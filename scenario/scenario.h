#pragma once
#include "responders/fault.h"
#include "serial/line_settings.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A scenario file (TOML): values that move with time and faults at times,
// on one timeline that runs from the scenario's start on a monotonic clock.

enum class ShapeKind { Const, Steps, Ramp, Sine, Noise, Hold, Drift, Csv };

// A field a scenario drives: 232 channel 1-16, or the 485 slot that
// answers an address.
struct ValueTarget {
    int channel = 232;
    int number = 1; // the 232 channel, or the 485 address
    bool operator==(const ValueTarget& o) const { return channel == o.channel && number == o.number; }
};

// Each target's own place in a table: 232 channels 1-16, then 485 addresses 0-255.
constexpr int kValueTargetSlots = 16 + 256;
inline int ValueTargetSlot(const ValueTarget& t)
{
    return t.channel == 232 ? t.number - 1 : 16 + t.number;
}

// A poll looks through its target's entries: a file may give one target at
// most this many.
constexpr std::size_t kMaxEntriesPerTarget = 1000;
// A looping timeline shorter than this would arm its faults faster than
// polls come; refused.
constexpr double kShortestLoop = 0.1;

struct ValueEntry {
    ValueTarget target;
    double at = 0;
    std::optional<double> until;
    ShapeKind shape = ShapeKind::Const;
    double value = 0, from = 0, to = 0, seconds = 1, mean = 0, amplitude = 0, period = 1, spread = 0,
           perMinute = 0, every = 1, speed = 1;
    std::vector<double> values;                    // steps
    std::vector<std::pair<double, double>> rows;   // csv: seconds, value, in time order
    int line = 0;                                  // in the file, for messages
};

struct FaultEntry {
    FaultTarget target;
    double at = 0;
    Fault fault; // its for= or count= as the entry gives
    int line = 0;
};

// One poll of a recording (an event log or a tap's): what was asked, what
// came back and when.
struct RecordedExchange {
    int line = 0;    // in the recording, for the event log's "replay"
    double at = 0;   // seconds after the target's first poll in the recording
    std::vector<std::uint8_t> request;
    std::optional<std::vector<std::uint8_t>> reply; // none: unanswered
    double turnaroundMs = 0; // the request's end (as the device had it) to the reply's first byte
    double spreadMs = 0;     // the reply's first byte to its last
    bool timed = true;       // false: the reply's times were not recorded
};

// A recording's polls of one target, in time order.
struct Recording {
    std::string path;
    std::vector<RecordedExchange> exchanges;
    // Seconds one pass lasts: the target's span and one of its usual
    // intervals, so a loop's last and next first poll are spaced as usual.
    double length = 0;
};

enum class ReplayMatch { Exact, Range };
enum class ReplayUnmatched { Silent, Nearest, Exception };

// [[replay]]: a target answered from a recording.
struct ReplayEntry {
    FaultTarget target;
    std::shared_ptr<const Recording> recording;
    ReplayMatch match = ReplayMatch::Exact;
    ReplayUnmatched unmatched = ReplayUnmatched::Silent;
    double speed = 1;  // the recording's seconds per second
    bool loop = false; // the recording starts again at its end
    double at = 0;
    std::optional<double> until;
    int line = 0;
    // Its end on the scenario's timeline: `until`; none: it answers until
    // the scenario stops (the recording's last replies again after its end).
    std::optional<double> End() const;
};

// A recording's polls of `target`, read and checked whole; refused (a
// Refusal thrown with `line`, the scenario's) with the recording's own
// line when any line is wrong.
std::shared_ptr<const Recording> LoadRecording(const std::string& path, const FaultTarget& target, int line);
// A recording's text, read as LoadRecording reads it (refused with `line`).
std::string ReadRecordingText(const std::string& path, int line);
// The same from the recording's text; `path` stands for the file in messages.
std::shared_ptr<const Recording> ParseRecording(const std::string& text, const std::string& path,
                                                const FaultTarget& target, int line);
// A recording played faster than this would skip all but its last polls.
constexpr double kMaxReplaySpeed = 1e6;
// Recordings beyond this are refused: trim them first.
constexpr std::size_t kMaxRecordingBytes = std::size_t {128} << 20;

struct Scenario {
    std::string name; // the file's name
    unsigned seed = 1;
    bool loop = false;
    std::optional<double> length; // seconds; without it, the last entry's end
    std::vector<ValueEntry> values;
    std::vector<FaultEntry> faults;
    // [turnaround]: device response times while the scenario runs.
    std::vector<std::pair<FaultTarget, MsRange>> turnarounds;
    std::vector<ReplayEntry> replays;

    // Seconds the timeline runs before it ends (or starts again): `length`,
    // or the last entry's end; nothing when a value entry has no end and no
    // length is given (it runs until stopped).
    std::optional<double> Length() const;
};

// The file read and checked whole; nothing and `error` ("FILE:LINE: reason")
// when any part is wrong.
std::optional<Scenario> LoadScenario(const std::string& path, std::string& error);
// The same from text; `name` stands for the file in messages, and CSV files
// are found beside `name`.
std::optional<Scenario> ParseScenario(const std::string& text, const std::string& name, std::string& error);
