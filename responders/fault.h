#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "serial/transmit_timeline.h"

// How a simulated sensor misbehaves on a poll it would answer. Written as
// test scripts and scenario files write it: "silent", "delay 800 jitter=200",
// "badcrc", "wrongaddr 9", "exception 4", "truncate 5", "split 20",
// "garbage 12", each optionally followed by count=N or for=SECONDS.
// "recover 200" ignores a poll that comes less than 200 ms after the
// device's last reply; "gap 30 at=5" pauses 30 ms after the reply's first 5 bytes.
// "disconnect" (TCP endpoints only) answers nothing and drops the
// connection the poll came on; count=N drops N connections.
// The noisy wire: "echo" (the request back before the reply), "flip 3
// [crc=fix]" (bits flipped in the reply), "noise pre=4 post=2" (random bytes
// around it), "wrongfunc 4", "extra 6" (random bytes after it), "stray 9" (a
// whole frame from address 9 before it).
enum class FaultKind {
    Silent, Delay, BadCrc, WrongAddr, Exception, Truncate, Split, Garbage, Recover, Gap,
    Echo, Flip, Noise, WrongFunc, Extra, Stray, Disconnect
};

struct Fault {
    FaultKind kind = FaultKind::Silent;
    int value = 0;    // MS, A, CODE or N, as the kind takes
    int jitterMs = 0; // delay only
    int at = 1;       // gap only: the byte the pause comes before
    bool fixCrc = false;   // flip only: crc=fix
    int pre = 0, post = 0; // noise only
    // p=: the chance it acts on a poll in force, drawn per poll; none: always.
    std::optional<double> chance;
    // seed=N: the fault's draws (p=, random bytes, jitter) from a sequence of
    // its own, so it repeats whatever else draws; none: the run's sequence.
    std::optional<unsigned> seed;
    std::optional<long> count;                  // polls it acts on; none: no limit
    std::optional<std::chrono::milliseconds> lasts; // for=SECONDS; none: until cleared
};

// Where a fault acts: the 232 channel, or one address on the 485 bus.
struct FaultTarget {
    int channel = 232; // 232 or 485
    int address = 0;   // 485 only
    bool operator==(const FaultTarget& o) const { return channel == o.channel && (channel == 232 || address == o.address); }
};

// "232" or "485:ADDR" (ADDR 0-255).
std::optional<FaultTarget> ParseFaultTarget(const std::string& text);
std::string FaultTargetText(const FaultTarget& target);

// The words after the target; on failure `error` says why in one sentence.
std::optional<Fault> ParseFault(const std::vector<std::string>& words, std::string& error);
// The kind's word, as ParseFault takes it ("delay").
const char* FaultKindName(FaultKind kind);
// The fault as ParseFault takes it back ("delay 800 jitter=200 count=3").
std::string FaultText(const Fault& fault);

// What goes out on the line for one poll: parts written one after the
// other, each after its pause. Empty: nothing is sent.
using TimedPart = TimedBytes;
using Transmission = std::vector<TimedPart>;

// The reply as the fault changes it. `random` gives delay jitter and random
// bytes; `request` is what the backend sent (echo).
Transmission ApplyFault(const Fault& fault, const std::vector<std::uint8_t>& reply, std::mt19937& random,
                        const std::vector<std::uint8_t>& request = {});
