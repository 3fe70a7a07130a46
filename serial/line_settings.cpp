/*
 * Turns the [Line] section of the settings file into a checked LineSettings, and gives the texts
 * that name such settings. Reading the file and parsing its text are separate steps, so a profile
 * already in memory takes the same checks. Keys are checked one after another; the first bad value
 * ends the parse with no settings and a message quoting it, while a missing or empty key keeps the
 * default.
 */
#include "serial/line_settings.h"

#include "settings/file_io.h"
#include "settings/profile_file.h"
#include "settings/settings.h"

#include <algorithm>

namespace {

constexpr const char* kLineSection = "Line";

// Changes only the ASCII letters, whatever the locale; bytes of other characters pass through as
// they are.
std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A whole number of milliseconds, 0 to 60000.
std::optional<int> Milliseconds(const std::string& text)
{
    // Five digits at most keep std::stoi from throwing: 99999 still fits an int and is then
    // refused by the bound below. Signs and spaces are refused here too.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int ms = std::stoi(text);
    return ms <= 60000 ? std::optional<int>(ms) : std::nullopt;
}

} // namespace

std::optional<MsRange> ParseMsRange(const std::string& text)
{
    const std::size_t dots = text.find("..");
    // Without dots, substr takes the whole text and both ends are equal: "20" gives 20..20.
    // "5..20" gives 5 and 20; "..20" fails because its first part is empty.
    const auto least = Milliseconds(text.substr(0, dots));
    const auto most = dots == std::string::npos ? least : Milliseconds(text.substr(dots + 2));
    if (!least || !most || *least > *most)
        return std::nullopt;
    return MsRange {*least, *most};
}

std::string MsRangeText(const MsRange& range)
{
    return std::to_string(range.least) + ".." + std::to_string(range.most);
}

const char* SecondClientName(SecondClient policy)
{
    switch (policy) {
    case SecondClient::Refuse: return "refuse";
    case SecondClient::Replace: return "replace";
    case SecondClient::Share: return "share";
    }
    return "?";
}

std::string LineSettings::Text() const
{
    return std::to_string(baud) + " 8" + parity + std::to_string(stopBits);
}

// `error` is written only on failure, so a caller should judge by the returned optional.
std::optional<LineSettings> ParseLineSettings(const ProfileText& profile, std::string& error)
{
    LineSettings line;
    const auto text = [&](const char* key) { return profile.Get(kLineSection, key).value_or(""); };
    const std::string baud = text("Baud"), parity = Upper(text("Parity")), stopBits = text("StopBits");
    if (!baud.empty()) {
        // Compared as text, so "09600" does not match 9600.
        const auto known = std::find_if(std::begin(kLineBauds), std::end(kLineBauds),
                                        [&](int b) { return std::to_string(b) == baud; });
        if (known == std::end(kLineBauds)) {
            error = "[Line] Baud=" + baud + " is no line speed (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)";
            return std::nullopt;
        }
        line.baud = *known;
    }
    if (!parity.empty()) {
        if (parity != "N" && parity != "E" && parity != "O") {
            // Reads the key again because `parity` is already in upper case, and the operator
            // should see the value as typed.
            error = "[Line] Parity=" + text("Parity") + " is none of N, E, O";
            return std::nullopt;
        }
        line.parity = parity[0];
    }
    if (!stopBits.empty()) {
        if (stopBits != "1" && stopBits != "2") {
            error = "[Line] StopBits=" + stopBits + " is neither 1 nor 2";
            return std::nullopt;
        }
        line.stopBits = stopBits[0] - '0';
    }
    const std::string pace = Upper(text("Pace")), turnaround = text("Turnaround");
    if (!pace.empty()) {
        if (pace != "ON" && pace != "OFF") {
            error = "[Line] Pace=" + text("Pace") + " is neither on nor off";
            return std::nullopt;
        }
        line.pace = pace == "ON";
    }
    if (!turnaround.empty()) {
        const auto range = ParseMsRange(turnaround);
        if (!range) {
            error = "[Line] Turnaround=" + turnaround + " is no range of milliseconds MIN..MAX (0 to 60000)";
            return std::nullopt;
        }
        line.turnaround = *range;
    }
    if (const std::string second = text("SecondClient"); !second.empty()) {
        bool known = false;
        // A new policy must be added to this list as well as to SecondClientName, or its name is
        // refused here.
        for (SecondClient policy : {SecondClient::Refuse, SecondClient::Replace, SecondClient::Share})
            if (Upper(second) == Upper(SecondClientName(policy))) {
                line.secondClient = policy;
                known = true;
            }
        if (!known) {
            error = "[Line] SecondClient=" + second + " is none of refuse, replace, share";
            return std::nullopt;
        }
    }
    return line;
}

std::optional<LineSettings> ReadLineSettings(std::string& error)
{
    const auto content = ReadWholeFile(SettingsFilePath());
    // A file that gives no content is parsed as empty text, which yields the defaults, not an
    // error.
    return ParseLineSettings(ProfileText(content.value_or("")), error);
}
