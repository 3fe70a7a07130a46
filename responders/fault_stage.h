#pragma once
#include "responders/fault_table.h"
#include "responders/poll_event.h"
#include "responders/reply_routines.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>

// The faults armed now, between the built frame and the port: each frame
// either goes out as built (no fault in force: one atomic load) or as the
// fault in force for its line or 485 address changes it. The pane shows what
// really went out; a poll the fault leaves unanswered gets a line saying so.
// Faults armed on a timeline (a scenario): armed in the table when a poll
// finds them due, so that nothing runs between polls.
class FaultSchedule {
public:
    virtual void ArmDue(FaultTable& faults, FaultTable::Clock::time_point now) = 0;

protected:
    ~FaultSchedule() = default;
};

class FaultStage : public FrameStage {
public:
    explicit FaultStage(FaultTable& faults, unsigned seed = 1) : m_faults(faults), m_random(seed) {}

    // Null: none. Any thread.
    void SetSchedule(std::shared_ptr<FaultSchedule> schedule) { std::atomic_store(&m_schedule, std::move(schedule)); }

    ReplyPlan Pass(const OutgoingFrame& frame) override;

    FaultTable& faults() { return m_faults; }
    // Starts the faults' random draws (garbage bytes, jitter) again from
    // `seed`: a scenario's seed, so its run repeats byte for byte; and
    // tells `reseeded` (the lines' own draws follow the same seed).
    void Reseed(unsigned seed);
    void SetReseeded(std::function<void(unsigned seed)> reseeded) { m_reseeded = std::move(reseeded); }

private:
    Transmission Plan(const OutgoingFrame& frame, const ArmedFault& fault);
    bool Acts(const ArmedFault& fault, const OutgoingFrame& frame);
    // The sequence a fault draws from (under m_randomMutex).
    std::mt19937& RandomOf(const ArmedFault& fault);

    FaultTable& m_faults;
    std::shared_ptr<FaultSchedule> m_schedule; // std::atomic_load / atomic_store only
    std::mutex m_randomMutex; // both readers draw from one seeded sequence
    std::mt19937 m_random;
    std::map<int, std::mt19937> m_ownRandom; // per fault id, for faults with seed=
    std::function<void(unsigned seed)> m_reseeded; // set before any reseed
};

// The pane line of a poll a fault left unanswered.
constexpr const char* kUnansweredByFault = "故障：不应答";
