#pragma once
#include <optional>
#include <string>
#include <vector>

// What a CI run expects of the backend (palisor-headless --expect FILE): a
// TOML file of [[expect]] tables, each a target ("232", "485", "485:ADDR")
// and one or more rules, refused whole with line and reason when wrong.
struct ExpectRule {
    enum class Kind {
        PolledEvery,    // polled_every = S: no gap between polls (nor since the last) over S seconds
        MinSilence,     // min_silence = C: every request after at least C characters of quiet
        MaxRetries,     // max_retries = N: no silent spell retried more than N times
        ReturnsWithin,  // returns_within = S: after a silent spell, polled again within S seconds
        NoBadCrc,       // no_bad_crc = true
        NoBadLength,    // no_bad_length = true
        NoOtherFunction // no_other_function = true: only 03 and 04
    };
    std::string target;
    int channel = 232;
    std::optional<int> address; // 485 only; none: the whole line
    Kind kind = Kind::PolledEvery;
    double value = 0;
    int line = 0;

    // The rule as a sentence: "485:5 polled at least every 2 s".
    std::string Text() const;
};

std::optional<std::vector<ExpectRule>> ParseExpectations(const std::string& text, const std::string& name,
                                                         std::string& error);
// The file's kind and size are checked before it is read (a FIFO, a device).
std::optional<std::vector<ExpectRule>> LoadExpectations(const std::string& path, std::string& error);
