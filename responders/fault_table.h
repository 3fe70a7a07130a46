#pragma once
#include "responders/fault.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// A fault armed for a target, as the control channel lists it.
struct ArmedFault {
    int id = 0;
    FaultTarget target;
    Fault fault;
    std::chrono::steady_clock::time_point armedAt;
    long used = 0; // polls it has acted on
};

// The faults armed now. When several are in force for one target, the one
// armed last acts on the poll and only its count is used; the others wait
// (their time runs on). Any thread.
class FaultTable {
public:
    using Clock = std::chrono::steady_clock;

    int Arm(const FaultTarget& target, const Fault& fault, Clock::time_point now);
    bool Clear(int id);
    void ClearAll();
    // Faults cleared.
    int ClearTarget(const FaultTarget& target);

    // The fault that acts on a poll of `target` at `now`, its count used
    // (and gone once used up); nothing when none is in force. Costs one
    // atomic load while no fault is armed.
    // `acts`, when given, decides whether the fault in force acts on this
    // poll (a fault by chance): when it says no, nothing acts and no count
    // is used.
    std::optional<ArmedFault> Take(const FaultTarget& target, Clock::time_point now,
                                   const std::function<bool(const ArmedFault&)>& acts = {});

    // Every fault in force, in the order armed.
    std::vector<ArmedFault> Armed(Clock::time_point now);

private:
    void DropExpired(Clock::time_point now);

    std::mutex m_mutex;
    std::vector<ArmedFault> m_faults;
    std::atomic<bool> m_any {false};
    int m_nextId = 1;
};
