#pragma once
#include <map>
#include <optional>
#include <string>

// One JSON object whose values are all plain (text, number, true, false,
// null): what an event log or a tap writes per line. Strict, so that a
// hand-trimmed line that lost a quote is refused rather than half read.
struct FlatJsonValue {
    enum class Kind { Text, Number, Bool, Null } kind = Kind::Null;
    std::string text;  // Text
    double number = 0; // Number; Bool as 0 or 1
};
using FlatJsonObject = std::map<std::string, FlatJsonValue>;

// The object in `line`; nothing and `error` (a few words) when it is not
// one such object alone on the line.
std::optional<FlatJsonObject> ParseFlatJson(const std::string& line, std::string& error);
