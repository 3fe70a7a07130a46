#pragma once
#include "responders/fault_table.h"

#include <string>
#include <vector>

// What the windows' fault dialogs hold and do, the same in Qt and Win32: a
// fault is armed through ParseFault, the control channel's own parser, so
// the rules and the refusal sentences are the same everywhere.

// How long an armed fault lasts, as the fault dialogs offer it (their list's
// order).
enum class FaultLimit { UntilCleared, Count, Seconds };

// The kinds in the order the dialogs list them.
extern const FaultKind kFaultFormKinds[15];

// The words ParseFault takes for what a fault dialog holds: the kind, its
// argument words, then count=N or for=SECONDS.
std::vector<std::string> FaultWords(const std::string& kind, const std::string& argument, FaultLimit limit,
                                    const std::string& limitText);

// The dialog's fields as typed (blanks around the target and the limit
// ignored).
struct FaultForm {
    std::string target; // "232" or "485:ADDR"
    std::string kind;
    std::string argument;
    FaultLimit limit = FaultLimit::UntilCleared;
    std::string limitText;
};

// Arms the fault `form` describes; the sentence that says why not, or empty
// when armed.
std::string ArmFaultForm(FaultTable& faults, const FaultForm& form);

// A line of the dialogs' list: "#ID  TARGET  FAULT".
std::string ArmedFaultLine(const ArmedFault& fault);
