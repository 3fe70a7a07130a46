// A recording read for [[replay]]: the event log's lines, as palisor-headless
// --events writes them or a tap records a device.
#include "scenario/flat_json.h"
#include "scenario/scenario.h"
#include "scenario/toml_file.h"
#include "settings/file_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace {

struct BadLine {
    std::string reason;
};

std::optional<std::vector<std::uint8_t>> HexBytes(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    std::istringstream words(text);
    for (std::string w; words >> w;) {
        if (w.size() != 2 || !std::isxdigit(static_cast<unsigned char>(w[0])) || !std::isxdigit(static_cast<unsigned char>(w[1])))
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(w, nullptr, 16)));
    }
    return bytes;
}

const FlatJsonValue* Field(const FlatJsonObject& o, const char* key)
{
    const auto found = o.find(key);
    return found == o.end() ? nullptr : &found->second;
}

// Times in a recording are seconds or ms since a program started: beyond
// these a line is no event line (and the clock's arithmetic would overflow).
constexpr double kMaxMonoSeconds = 1e9;
constexpr double kMaxReplyMs = 3'600'000; // an hour

double NeededNumber(const FlatJsonObject& o, const char* key)
{
    const FlatJsonValue* v = Field(o, key);
    if (!v || v->kind != FlatJsonValue::Kind::Number)
        throw BadLine {std::string("'") + key + "' must be a number"};
    if (v->number < 0 || v->number > kMaxMonoSeconds)
        throw BadLine {std::string("'") + key + "' is out of range"};
    return v->number;
}

// A time that may be absent or null.
std::optional<double> Time(const FlatJsonObject& o, const char* key)
{
    const FlatJsonValue* v = Field(o, key);
    if (!v || v->kind == FlatJsonValue::Kind::Null)
        return std::nullopt;
    if (v->kind != FlatJsonValue::Kind::Number)
        throw BadLine {std::string("'") + key + "' must be a number or null"};
    if (v->number < 0 || v->number > kMaxMonoSeconds * 1000)
        throw BadLine {std::string("'") + key + "' is out of range"};
    return v->number;
}

// Hex bytes, or none for null.
std::optional<std::vector<std::uint8_t>> Bytes(const FlatJsonObject& o, const char* key)
{
    const FlatJsonValue* v = Field(o, key);
    if (!v)
        throw BadLine {std::string("missing '") + key + "'"};
    if (v->kind == FlatJsonValue::Kind::Null)
        return std::nullopt;
    const auto bytes = v->kind == FlatJsonValue::Kind::Text ? HexBytes(v->text) : std::nullopt;
    if (!bytes || bytes->empty())
        throw BadLine {std::string("'") + key + "' must be hex bytes (\"05 03 ...\") or null"};
    return bytes;
}

struct Line {
    int channel = 232;
    double mono = 0;
    std::optional<RecordedExchange> exchange; // none: no request (a frame sent by hand, unsolicited bytes)
};

Line ReadLine(const std::string& text, int number)
{
    std::string why;
    const auto o = ParseFlatJson(text, why);
    if (!o)
        throw BadLine {"not an event line: " + why};
    Line line;
    const FlatJsonValue* channel = Field(*o, "channel");
    if (!channel || channel->kind != FlatJsonValue::Kind::Text || (channel->text != "232" && channel->text != "485"))
        throw BadLine {"'channel' must be \"232\" or \"485\""};
    line.channel = channel->text == "232" ? 232 : 485;
    line.mono = NeededNumber(*o, "mono");
    auto request = Bytes(*o, "received");
    auto reply = Bytes(*o, "sent");
    if (!request)
        return line;
    RecordedExchange e;
    e.line = number;
    e.request = std::move(*request);
    e.reply = std::move(reply);
    if (e.reply) {
        // A tap's device took the request when it was forwarded; a
        // simulated device when it ended.
        const double from = Time(*o, "forwarded_ms").value_or(line.mono * 1000);
        const auto first = Time(*o, "first_ms"), last = Time(*o, "last_ms");
        e.timed = first.has_value(); // else the line's own turnaround
        e.turnaroundMs = first ? std::max(0.0, *first - from) : 0;
        e.spreadMs = first && last ? std::max(0.0, *last - *first) : 0;
        if (e.turnaroundMs > kMaxReplyMs || e.spreadMs > kMaxReplyMs)
            throw BadLine {"a reply time of more than an hour"};
    }
    line.exchange = std::move(e);
    return line;
}

bool OfTarget(const Line& line, const FaultTarget& target)
{
    if (!line.exchange || line.channel != target.channel)
        return false;
    return target.channel == 232 || line.exchange->request[0] == target.address;
}

} // namespace

std::optional<double> ReplayEntry::End() const
{
    return until;
}

std::string ReadRecordingText(const std::string& path, int line)
{
    FileText file = ReadFileText(path, kMaxRecordingBytes);
    if (file.status == FileText::Status::Absent || file.status == FileText::Status::Unreadable)
        throw Refusal {line, "cannot read the recording " + path + ": " +
                                 std::strerror(file.status == FileText::Status::Absent ? ENOENT : file.error)};
    if (file.status != FileText::Status::Read)
        throw Refusal {line, "the recording: " + RefusalSentence(path, file)};
    return std::move(file.text);
}

std::shared_ptr<const Recording> LoadRecording(const std::string& path, const FaultTarget& target, int line)
{
    return ParseRecording(ReadRecordingText(path, line), path, target, line);
}

std::shared_ptr<const Recording> ParseRecording(const std::string& text, const std::string& path,
                                                const FaultTarget& target, int line)
{
    auto recording = std::make_shared<Recording>();
    recording->path = path;
    // A file saved by a Windows editor may begin with a byte order mark.
    std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int number = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string one = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (one.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        try {
            Line l = ReadLine(one, number);
            if (OfTarget(l, target)) {
                l.exchange->at = l.mono;
                recording->exchanges.push_back(std::move(*l.exchange));
            }
        } catch (const BadLine& bad) {
            throw Refusal {line, path + ":" + std::to_string(number) + ": " + bad.reason};
        }
    }
    auto& polls = recording->exchanges;
    if (polls.empty())
        throw Refusal {line, path + " holds no polls of " + FaultTargetText(target)};
    // Lines are written as polls end, and a delayed reply ends after the
    // polls that overtook it: the polls are put back in time order.
    std::stable_sort(polls.begin(), polls.end(),
                     [](const RecordedExchange& a, const RecordedExchange& b) { return a.at < b.at; });
    // The target's clock: its first poll answers the entry's first.
    const double first = polls.front().at;
    for (RecordedExchange& e : polls)
        e.at -= first;
    const double span = polls.back().at;
    const double usual = polls.size() > 1 ? span / static_cast<double>(polls.size() - 1) : 1.0;
    recording->length = std::max(span + std::max(usual, 0.001), kShortestLoop);
    return recording;
}
