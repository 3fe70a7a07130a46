#pragma once
#include "responders/fault_table.h"
#include "responders/poll_event.h"
#include "responders/reply_routines.h"

#include <mutex>
#include <random>

// The faults armed now, between the built frame and the port: each frame
// either goes out as built (no fault in force: one atomic load) or as the
// fault in force for its line or 485 address changes it. The pane shows what
// really went out; a poll the fault leaves unanswered gets a line saying so.
class FaultStage : public FrameStage {
public:
    explicit FaultStage(FaultTable& faults, unsigned seed = 1) : m_faults(faults), m_random(seed) {}

    int Pass(const OutgoingFrame& frame, CChannelLink& link) override;

    FaultTable& faults() { return m_faults; }

private:
    Transmission Plan(const OutgoingFrame& frame, const Fault& fault);

    FaultTable& m_faults;
    std::mutex m_randomMutex; // both readers draw from one seeded sequence
    std::mt19937 m_random;
};

// The pane line of a poll a fault left unanswered.
constexpr const char* kUnansweredByFault = "故障：不应答";
