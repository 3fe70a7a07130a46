#include "responders/fault_form.h"

#include <sstream>

// Every kind that takes at most one number (noise takes two and is armed by
// the control channel).
const FaultKind kFaultFormKinds[15] = {FaultKind::Silent,    FaultKind::Delay,   FaultKind::BadCrc,  FaultKind::WrongAddr,
                                       FaultKind::Exception, FaultKind::Truncate, FaultKind::Split,  FaultKind::Garbage,
                                       FaultKind::Recover,   FaultKind::Gap,     FaultKind::Echo,    FaultKind::Flip,
                                       FaultKind::WrongFunc, FaultKind::Extra,   FaultKind::Stray};

namespace {

// Blanks at either end, the ideographic space (U+3000) an input method
// types among them.
std::string Trimmed(std::string text)
{
    static const std::string kBlanks[] = {" ", "\t", "\r", "\n", "\xE3\x80\x80"};
    // Cuts one blank at the front or the back; false when there is none.
    const auto cut = [&text](bool front) {
        for (const std::string& b : kBlanks) {
            const std::size_t at = front ? 0 : text.size() - b.size();
            if (text.size() >= b.size() && text.compare(at, b.size(), b) == 0) {
                text.erase(at, b.size());
                return true;
            }
        }
        return false;
    };
    while (cut(true)) {
    }
    while (cut(false)) {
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
