#include "responders/fault_form.h"

#include <sstream>

const FaultKind kFaultFormKinds[8] = {FaultKind::Silent,    FaultKind::Delay,    FaultKind::BadCrc, FaultKind::WrongAddr,
                                      FaultKind::Exception, FaultKind::Truncate, FaultKind::Split,  FaultKind::Garbage};

namespace {

// Blanks at either end, the ideographic space (U+3000) an input method
// types among them.
std::string Trimmed(std::string text)
{
    const std::string wide = "\xE3\x80\x80";
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (bool cut = true; cut && !text.empty();) {
        cut = false;
        if (blank(text.front()) || text.compare(0, wide.size(), wide) == 0) {
            text.erase(0, blank(text.front()) ? 1 : wide.size());
            cut = true;
        }
        if (!text.empty() && blank(text.back())) {
            text.pop_back();
            cut = true;
        } else if (text.size() >= wide.size() && text.compare(text.size() - wide.size(), wide.size(), wide) == 0) {
            text.erase(text.size() - wide.size());
            cut = true;
        }
    }
    return text;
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
