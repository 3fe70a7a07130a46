/*
 * Turns one line of the control channel into a ControlCommand, or into a sentence that says why
 * not. The line is split at blanks, its first word picks a parser, and that parser checks the
 * other words and fills the command. Free text is cut from the line itself, since splitting would
 * lose its blanks. A parser may have filled some fields before it refuses, so the command is
 * handed out only when the parser returned true.
 */
#include "control/control_command.h"

#include "responders/target_text.h"

#include <sstream>
#include <vector>

namespace {

using Verb = ControlCommand::Verb;

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// What follows the first `skip` words, as typed: a field's text may hold
// blanks of its own. One blank after the last word is the separator.
std::string RestAfterWords(const std::string& line, int skip)
{
    // For "set 232 5  AB" and a skip of 3, `at` ends on the first blank after the 5, and the text
    // is " AB" with its second blank kept.
    std::size_t at = 0;
    for (int i = 0; i < skip; ++i) {
        at = line.find_first_not_of(" \t", at);
        at = line.find_first_of(" \t", at);
        // No blank after the last skipped word means no text: "set 232 5" gives an empty string,
        // which ParseSet accepts as the channel's new text.
        if (at == std::string::npos)
            return {};
    }
    return line.substr(at + 1);
}

// Returns false so that a parser can set the sentence and fail in one return statement.
bool Refuse(std::string& error, const std::string& why)
{
    error = why;
    return false;
}

bool ParseSet(const std::string& line, const std::vector<std::string>& w, ControlCommand& c, std::string& error)
{
    if (w.size() < 3)
        return Refuse(error, "set takes 232 CH TEXT, or 485 SLOT addr|value TEXT");
    // Tested before the line is, because the third word is otherwise read as a channel or slot
    // number and turnaround would be refused as one.
    if (w[2] == "turnaround") {
        const auto target = ParseFaultTarget(w[1]);
        if (!target || w[1] == "485")
            return Refuse(error, "set turnaround takes 232 or 485:ADDR (0-255)");
        if (w.size() != 4 || (w[3] != "line" && !ParseMsRange(w[3])))
            return Refuse(error, "set ... turnaround takes MIN..MAX in ms (0 to 60000), or line for the line's own");
        c.verb = Verb::SetTurnaround;
        c.target = *target;
        if (w[3] != "line")
            c.turnaround = ParseMsRange(w[3]);
        return true;
    }
    if (w[1] == "232") {
        const auto ch = WholeNumber(w[2], 1, 16);
        if (!ch)
            return Refuse(error, "the 232 channel must be 1 to 16");
        c.verb = Verb::SetChannel;
        c.number = static_cast<int>(*ch);
        c.text = RestAfterWords(line, 3);
        return true;
    }
    if (w[1] != "485")
        return Refuse(error, "set takes 232 or 485, not '" + w[1] + "'");
    const auto slot = WholeNumber(w[2], 1, 6);
    if (!slot)
        return Refuse(error, "the 485 slot must be 1 to 6");
    if (w.size() < 4 || (w[3] != "addr" && w[3] != "value"))
        return Refuse(error, "set 485 SLOT takes addr or value, then the text");
    c.verb = w[3] == "addr" ? Verb::SetAddress : Verb::SetValue;
    c.number = static_cast<int>(*slot);
    c.text = RestAfterWords(line, 4);
    return true;
}

bool ParseFaultCommand(const std::vector<std::string>& w, ControlCommand& c, std::string& error)
{
    const auto target = w.size() > 1 ? ParseFaultTarget(w[1]) : std::nullopt;
    if (!target)
        return Refuse(error, "fault takes 232 or 485:ADDR (0-255), then the fault");
    // A target was found, so there are at least two words and begin() + 2 is in range. With "fault
    // 232" alone the list is empty and ParseFault has to judge it.
    auto fault = ParseFault({w.begin() + 2, w.end()}, error);
    if (!fault)
        return false;
    c.verb = Verb::ArmFault;
    c.target = *target;
    c.fault = *fault;
    return true;
}

bool ParseClear(const std::vector<std::string>& w, ControlCommand& c, std::string& error)
{
    if (w.size() == 1) {
        c.verb = Verb::ClearAll;
        return true;
    }
    if (w.size() > 2)
        return Refuse(error, "clear takes nothing, a fault id, 232 or 485:ADDR");
    // The target is tried before the id, so 232 here means the line and not a fault of that
    // number.
    if (const auto target = ParseFaultTarget(w[1])) {
        c.verb = Verb::ClearTarget;
        c.target = *target;
        return true;
    }
    // The upper limit keeps the cast to int below in range.
    const auto id = WholeNumber(w[1], 1, 2'000'000'000);
    if (!id)
        return Refuse(error, "clear takes nothing, a fault id, 232 or 485:ADDR");
    c.verb = Verb::ClearId;
    c.number = static_cast<int>(*id);
    return true;
}

bool ParseWait(const std::vector<std::string>& w, ControlCommand& c, std::string& error)
{
    const char* usage = "wait takes 232 or 485, a number of polls (1-1000000) and optionally timeout=SECONDS";
    if (w.size() < 3 || w.size() > 4 || (w[1] != "232" && w[1] != "485"))
        return Refuse(error, usage);
    const auto n = WholeNumber(w[2], 1, 1'000'000);
    if (!n)
        return Refuse(error, usage);
    c.verb = Verb::Wait;
    c.target = {w[1] == "232" ? 232 : 485, 0};
    c.number = static_cast<int>(*n);
    if (w.size() == 4) {
        // The comparison holds only for a word that starts with all eight characters, so substr(8)
        // cannot start past its end; "timeout=30" leaves "30". Without this word the
        // ControlCommand default of 10 seconds stays.
        const auto seconds = w[3].compare(0, 8, "timeout=") == 0 ? WholeNumber(w[3].substr(8), 1, 3600) : std::nullopt;
        if (!seconds)
            return Refuse(error, "timeout must be 1 to 3600 seconds");
        c.timeout = std::chrono::seconds(*seconds);
    }
    return true;
}

bool ParseScenario(const std::string& line, const std::vector<std::string>& w, ControlCommand& c, std::string& error)
{
    if (w.size() == 2 && w[1] == "stop")
        c.verb = Verb::ScenarioStop;
    else if (w.size() == 2 && w[1] == "status")
        c.verb = Verb::ScenarioStatus;
    else if (w.size() >= 3 && w[1] == "load") {
        c.verb = Verb::ScenarioLoad;
        // Cut from the line so that a file name with blanks stays whole.
        c.text = RestAfterWords(line, 2);
    } else
        return Refuse(error, "scenario takes load FILE, stop or status");
    return true;
}

bool ParseAlone(const std::vector<std::string>& w, Verb verb, ControlCommand& c, std::string& error)
{
    if (w.size() != 1)
        return Refuse(error, w[0] + " takes nothing more");
    c.verb = verb;
    return true;
}

} // namespace

std::optional<ControlCommand> ParseControlCommand(const std::string& line, std::string& error)
{
    const std::vector<std::string> w = Words(line);
    ControlCommand c;
    bool ok = false;
    // w[0] may be read only after the test for an empty line. "stats reset" has to come before
    // plain stats, whose ParseAlone refuses a second word; the comma there sets the verb and
    // yields true.
    if (w.empty())
        ok = Refuse(error, "an empty line is no command");
    else if (w[0] == "get")
        ok = ParseAlone(w, Verb::Get, c, error);
    else if (w[0] == "stats" && w.size() == 2 && w[1] == "reset")
        ok = (c.verb = Verb::StatsReset, true);
    else if (w[0] == "stats")
        ok = ParseAlone(w, Verb::Stats, c, error);
    else if (w[0] == "set")
        ok = ParseSet(line, w, c, error);
    else if (w[0] == "fault")
        ok = ParseFaultCommand(w, c, error);
    else if (w[0] == "clear")
        ok = ParseClear(w, c, error);
    else if (w[0] == "wait")
        ok = ParseWait(w, c, error);
    else if (w[0] == "scenario")
        ok = ParseScenario(line, w, c, error);
    else
        ok = Refuse(error, "unknown command '" + w[0] + "' (get, set, fault, clear, stats, wait, scenario)");
    if (!ok)
        return std::nullopt;
    return c;
}
