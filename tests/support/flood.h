#pragma once
#include "tests/support/responder_rig.h"

#include <atomic>
#include <thread>

// Both lines of a rig polled back to back, each from its own thread, every
// reply checked, until Stop. The 485 polls walk the answered addresses and
// put every fourth behind a poll to an address no device has.
class Flood {
public:
    Flood(ResponderRig& rig, std::chrono::milliseconds timeout);
    ~Flood() { Stop(); }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    // Right replies so far, per line: what a waiter watches.
    long Answered232() const { return m_ok232; }
    long Answered485() const { return m_ok485; }
    // Polls sent so far, both lines.
    long Polls() const { return m_polls; }
    // Ends both threads; the tally of both lines.
    PollTally Stop();
    // After Stop: each line's tally, and how many 485 polls went behind a
    // poll to an address no device has.
    const PollTally& Tally232() const { return m_tally232; }
    const PollTally& Tally485() const { return m_tally485; }
    long SilentChecks() const { return m_silentChecks; }

private:
    void Run232();
    void Run485();

    ResponderRig& m_rig;
    std::chrono::milliseconds m_timeout;
    std::atomic<bool> m_stop {false};
    std::atomic<long> m_ok232 {0}, m_ok485 {0}, m_polls {0};
    PollTally m_tally232, m_tally485;
    long m_silentChecks = 0;
    std::thread m_thread232, m_thread485;
};
