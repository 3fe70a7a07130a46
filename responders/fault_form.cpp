#include "responders/fault_form.h"

#include <sstream>

const FaultKind kFaultFormKinds[8] = {FaultKind::Silent,    FaultKind::Delay,    FaultKind::BadCrc, FaultKind::WrongAddr,
                                      FaultKind::Exception, FaultKind::Truncate, FaultKind::Split,  FaultKind::Garbage};

namespace {

std::string Trimmed(const std::string& text)
{
    const char* const blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

std::vector<std::string> FaultWords(const std::string& kind, const std::string& argument, FaultLimit limit,
                                    const std::string& limitText)
{
    std::vector<std::string> words {kind};
    std::istringstream in(argument);
    for (std::string w; in >> w;)
        words.push_back(w);
    // An empty limit is left to ParseFault, which says what it misses.
    if (limit == FaultLimit::Count)
        words.push_back("count=" + limitText);
    else if (limit == FaultLimit::Seconds)
        words.push_back("for=" + limitText);
    return words;
}

std::string ArmFaultForm(FaultTable& faults, const FaultForm& form)
{
    const auto target = ParseFaultTarget(Trimmed(form.target));
    if (!target)
        return "the target is 232 or 485:ADDR (0-255)";
    std::string error;
    if (const auto fault = ParseFault(FaultWords(form.kind, form.argument, form.limit, Trimmed(form.limitText)), error))
        faults.Arm(*target, *fault, FaultTable::Clock::now());
    return error;
}

std::string ArmedFaultLine(const ArmedFault& fault)
{
    return "#" + std::to_string(fault.id) + "  " + FaultTargetText(fault.target) + "  " + FaultText(fault.fault);
}
