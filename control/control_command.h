#pragma once
#include "responders/fault.h"

#include <chrono>
#include <optional>
#include <string>

// One line a test script sends, checked and typed. Nothing is done here:
// a line that fails any check is refused whole, so a refused command changes
// nothing.
struct ControlCommand {
    enum class Verb {
        Get,
        SetChannel,   // set 232 CH TEXT
        SetAddress,   // set 485 SLOT addr TEXT
        SetValue,     // set 485 SLOT value TEXT
        SetTurnaround, // set 232|485:ADDR turnaround MIN..MAX|line
        ArmFault,     // fault 232|485:ADDR KIND ARGS... [count=N] [for=S]
        ClearAll,     // clear
        ClearId,      // clear ID
        ClearTarget,  // clear 232 | clear 485:ADDR
        Stats,
        StatsReset,   // stats reset
        Wait,         // wait 232|485 N [timeout=S]
        ScenarioLoad, // scenario load FILE
        ScenarioStop,
        ScenarioStatus,
    };
    Verb verb = Verb::Get;
    int number = 0;   // CH, SLOT, ID, or N polls
    std::string text; // the field's new text, as typed; a scenario's file
    FaultTarget target;
    Fault fault;
    std::chrono::milliseconds timeout {10'000};
    std::optional<MsRange> turnaround; // none: the line's own again
};

// The line without its CR LF or LF; on failure `error` says why.
std::optional<ControlCommand> ParseControlCommand(const std::string& line, std::string& error);
