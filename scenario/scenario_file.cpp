#include "scenario/scenario.h"

#include "responders/target_text.h"
#include "scenario/toml_file.h"
#include "settings/file_io.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace {

std::string FolderOf(const std::string& path)
{
    // The slash is kept so that a file name can be put straight after the result: "runs/a.toml"
    // gives "runs/", and a bare "a.toml" gives an empty text, which leaves the CSV name as it is.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A file a scenario names: relative to the scenario's folder, unless absolute.
std::string PathBeside(const std::string& folder, const std::string& file)
{
    const bool absolute = !file.empty() && (file[0] == '/' || file[0] == '\\' || (file.size() > 1 && file[1] == ':'));
    return absolute ? file : folder + file;
}

// A table's keys are all known: a misspelt one is a mistake, not a default.
void OnlyKnownKeys(const toml::table& table, const std::set<std::string>& known, const char* what)
{
    for (const auto& [key, node] : table)
        if (!known.count(std::string(key.str())))
            throw Refusal {LineOf(node), std::string("unknown key '") + std::string(key.str()) + "' in " + what};
}

double Number(const toml::table& t, const char* key, int line, std::optional<double> fallback = std::nullopt)
{
    const toml::node* node = t.get(key);
    if (!node) {
        if (fallback)
            return *fallback;
        // A missing key has no node and so no line of its own; the entry readers pass the line of
        // the entry's table for this.
        throw Refusal {line, std::string("missing '") + key + "'"};
    }
    // Whole numbers are taken too, so 5 and 5.0 both do. TOML can also write inf and nan as
    // numbers, and the finite check refuses them before they reach any time comparison.
    const auto value = node->value<double>();
    if (!value || !std::isfinite(*value))
        throw Refusal {LineOf(*node), std::string("'") + key + "' must be a number"};
    return *value;
}

double Positive(const toml::table& t, const char* key, int line, std::optional<double> fallback = std::nullopt)
{
    // A fallback goes through the same test. Zero is refused along with negatives because the
    // shapes divide by several of these values: every, seconds and period.
    const double v = Number(t, key, line, fallback);
    if (!(v > 0))
        throw Refusal {line, std::string("'") + key + "' must be above 0"};
    return v;
}

std::string Text(const toml::table& t, const char* key, int line)
{
    const toml::node* node = t.get(key);
    if (!node)
        throw Refusal {line, std::string("missing '") + key + "'"};
    const auto value = node->value<std::string>();
    if (!value)
        throw Refusal {LineOf(*node), std::string("'") + key + "' must be a text"};
    return *value;
}

ValueTarget ParseValueTarget(const std::string& text, int line)
{
    // A channel outside 1-16 is not refused at once: it falls through to the 485 reading, and the
    // last message names both forms. The ranges matter later, since ValueTargetSlot makes an index
    // of the target: 232:16 becomes 15 and 485:0 becomes 16.
    if (text.compare(0, 4, "232:") == 0) {
        if (const auto channel = WholeNumber(text.substr(4), 1, 16))
            return {232, static_cast<int>(*channel)};
    }
    if (const auto address = Address485(text))
        return {485, *address};
    throw Refusal {line, "target '" + text + "' is neither 232:CH (1-16) nor 485:ADDR (0-255)"};
}

// Gives at least one row, in time order, and CsvValue relies on both: it searches by halves and
// takes the first row for any earlier time. Rows with equal times are allowed, and the later one
// then wins.
std::vector<std::pair<double, double>> ReadCsv(const std::string& path, int line)
{
    const FileText file = ReadFileText(path);
    if (file.status == FileText::Status::Absent)
        throw Refusal {line, "cannot read the CSV file " + path};
    if (file.status != FileText::Status::Read)
        throw Refusal {line, "the CSV file: " + RefusalSentence(path, file)};
    std::istringstream in(file.text);
    std::vector<std::pair<double, double>> rows;
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
        // getline leaves the carriage return of a Windows line end, which would stop the number
        // parse short and get the row refused.
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        // Skipped lines still count in n, so the line number in a message is the one an editor
        // shows.
        if (text.empty() || text[0] == '#')
            continue;
        // Both separators are taken: "1;20" reads as "1,20". A decimal comma is not: "1,5;20"
        // becomes "1,5,20", and the second number stops at a comma, so the row is refused instead
        // of misread.
        std::replace(text.begin(), text.end(), ';', ',');
        const std::size_t comma = text.find(',');
        char *end1 = nullptr, *end2 = nullptr;
        const std::string first = text.substr(0, comma);
        const double seconds = std::strtod(first.c_str(), &end1);
        const double value = comma == std::string::npos ? 0 : std::strtod(text.c_str() + comma + 1, &end2);
        // The first number must fill its whole field, so "12s" does not pass. strtod also reads
        // "inf" and "nan", which the finite checks keep out.
        const bool ok = comma != std::string::npos && end1 != first.c_str() && *end1 == '\0' && end2 && *end2 == '\0'
                     && std::isfinite(seconds) && std::isfinite(value);
        if (!ok && rows.empty() && n == 1)
            continue; // a header
        if (!ok || (!rows.empty() && seconds < rows.back().first))
            throw Refusal {line, path + " line " + std::to_string(n) + ": wanted 'seconds,value' in time order"};
        rows.emplace_back(seconds, value);
    }
    if (rows.empty())
        throw Refusal {line, path + " has no rows of 'seconds,value'"};
    return rows;
}

const std::set<std::string> kEntryKeys = {"target", "at", "until", "shape"};

struct ShapeParams {
    ShapeKind kind;
    const char* name;
    std::set<std::string> keys;
};
// One row for each shape: its spelling in the file and the keys it may have beside kEntryKeys. A
// key that ReadShape reads must be listed here too, or OnlyKnownKeys refuses the entry before
// ReadShape runs.
const ShapeParams kShapes[] = {
    {ShapeKind::Const, "const", {"value"}},
    {ShapeKind::Steps, "steps", {"values", "every"}},
    {ShapeKind::Ramp, "ramp", {"from", "to", "seconds"}},
    {ShapeKind::Sine, "sine", {"mean", "amplitude", "period"}},
    {ShapeKind::Noise, "noise", {"mean", "spread"}},
    {ShapeKind::Hold, "hold", {}},
    {ShapeKind::Drift, "drift", {"per_minute"}},
    {ShapeKind::Csv, "csv", {"file", "speed"}},
};

void ReadShape(const toml::table& t, ValueEntry& e, const std::string& folder)
{
    const int line = e.line;
    switch (e.shape) {
    case ShapeKind::Const: e.value = Number(t, "value", line); break;
    case ShapeKind::Steps: {
        const toml::array* values = t.get_as<toml::array>("values");
        if (!values || values->empty())
            throw Refusal {line, "steps needs 'values', a list of numbers"};
        for (const toml::node& v : *values) {
            const auto n = v.value<double>();
            if (!n)
                throw Refusal {line, "steps 'values' must all be numbers"};
            e.values.push_back(*n);
        }
        e.every = Positive(t, "every", line);
        break;
    }
    case ShapeKind::Ramp:
        e.from = Number(t, "from", line);
        e.to = Number(t, "to", line);
        e.seconds = Positive(t, "seconds", line);
        break;
    case ShapeKind::Sine:
        e.mean = Number(t, "mean", line);
        e.amplitude = Number(t, "amplitude", line);
        e.period = Positive(t, "period", line);
        break;
    case ShapeKind::Noise:
        e.mean = Number(t, "mean", line);
        e.spread = Number(t, "spread", line);
        break;
    case ShapeKind::Hold: break;
    case ShapeKind::Drift: e.perMinute = Number(t, "per_minute", line); break;
    case ShapeKind::Csv: {
        e.rows = ReadCsv(PathBeside(folder, Text(t, "file", line)), line);
        e.speed = Positive(t, "speed", line, 1.0);
        break;
    }
    }
}

// An entry's `at` and `until`.
void ReadSpan(const toml::table& t, int line, double& at, std::optional<double>& until)
{
    at = Number(t, "at", line, 0.0);
    if (at < 0)
        throw Refusal {line, "'at' must not be negative"};
    if (t.get("until")) {
        until = Number(t, "until", line);
        if (*until <= at)
            throw Refusal {line, "'until' must come after 'at'"};
    }
}

ValueEntry ReadValue(const toml::table& t, const std::string& folder)
{
    ValueEntry e;
    e.line = LineOf(t);
    e.target = ParseValueTarget(Text(t, "target", e.line), e.line);
    ReadSpan(t, e.line, e.at, e.until);
    const std::string shape = Text(t, "shape", e.line);
    const auto known = std::find_if(std::begin(kShapes), std::end(kShapes), [&](const ShapeParams& s) { return shape == s.name; });
    if (known == std::end(kShapes))
        throw Refusal {e.line, "unknown shape '" + shape + "' (const, steps, ramp, sine, noise, hold, drift, csv)"};
    e.shape = known->kind;
    std::set<std::string> keys = kEntryKeys;
    keys.insert(known->keys.begin(), known->keys.end());
    OnlyKnownKeys(t, keys, "a [[value]]");
    ReadShape(t, e, folder);
    return e;
}

FaultEntry ReadFault(const toml::table& t)
{
    FaultEntry f;
    f.line = LineOf(t);
    OnlyKnownKeys(t, {"target", "at", "for", "count", "fault"}, "a [[fault]]");
    const std::string target = Text(t, "target", f.line);
    const auto parsed = ParseFaultTarget(target);
    if (!parsed)
        throw Refusal {f.line, "target '" + target + "' is neither 232 nor 485:ADDR (0-255)"};
    f.target = *parsed;
    f.at = Number(t, "at", f.line, 0.0);
    if (f.at < 0)
        throw Refusal {f.line, "'at' must not be negative"};
    // The fault text is split into words, and the 'for' and 'count' keys are added as further
    // words, so ParseFault gets the whole fault in one list.
    std::istringstream words(Text(t, "fault", f.line));
    std::vector<std::string> w;
    for (std::string word; words >> word;)
        w.push_back(word);
    // to_string writes six decimals: for = 2.5 is passed on as "for=2.500000".
    if (t.get("for"))
        w.push_back("for=" + std::to_string(Positive(t, "for", f.line)));
    // The cast to a whole number keeps those decimals out: count = 3 is passed on as "count=3".
    if (t.get("count"))
        w.push_back("count=" + std::to_string(static_cast<long long>(Positive(t, "count", f.line))));
    std::string error;
    const auto fault = ParseFault(w, error);
    if (!fault)
        throw Refusal {f.line, "fault: " + error};
    // The parsed fault is tested, not the table's keys, so what counts is what ParseFault made of
    // all the words.
    if (!fault->lasts && !fault->count)
        throw Refusal {f.line, "a [[fault]] needs 'for' or 'count'"};
    f.fault = *fault;
    return f;
}

// One of the words `names` gives, as its index.
template <std::size_t N>
int Choice(const toml::table& t, const char* key, const char* const (&names)[N], int line)
{
    if (!t.get(key))
        return 0;
    const std::string text = Text(t, key, line);
    for (std::size_t i = 0; i < N; ++i)
        if (text == names[i])
            return static_cast<int>(i);
    std::string all;
    for (const char* name : names)
        all += std::string(all.empty() ? "" : ", ") + name;
    throw Refusal {LineOf(*t.get(key)), std::string("'") + key + "' must be one of " + all};
}

// Recordings' texts by path, read once however many entries name them.
using RecordingTexts = std::map<std::string, std::string>;

ReplayEntry ReadReplay(const toml::table& t, const std::string& folder, RecordingTexts& texts)
{
    ReplayEntry r;
    r.line = LineOf(t);
    OnlyKnownKeys(t, {"target", "file", "match", "unmatched", "speed", "loop", "at", "until"}, "a [[replay]]");
    const std::string target = Text(t, "target", r.line);
    const auto parsed = ParseFaultTarget(target);
    if (!parsed)
        throw Refusal {r.line, "target '" + target + "' is neither 232 nor 485:ADDR (0-255)"};
    r.target = *parsed;
    static const char* const kMatches[] = {"exact", "range"};
    static const char* const kUnmatched[] = {"silent", "nearest", "exception"};
    r.match = static_cast<ReplayMatch>(Choice(t, "match", kMatches, r.line));
    r.unmatched = static_cast<ReplayUnmatched>(Choice(t, "unmatched", kUnmatched, r.line));
    r.speed = Positive(t, "speed", r.line, 1.0);
    if (r.speed > kMaxReplaySpeed)
        throw Refusal {r.line, "'speed' must be at most " + std::to_string(static_cast<long>(kMaxReplaySpeed))};
    if (const toml::node* loop = t.get("loop")) {
        if (!loop->is_boolean())
            throw Refusal {LineOf(*loop), "'loop' must be true or false"};
        r.loop = loop->value<bool>().value_or(false);
    }
    ReadSpan(t, r.line, r.at, r.until);
    const std::string path = PathBeside(folder, Text(t, "file", r.line));
    auto text = texts.find(path);
    if (text == texts.end())
        text = texts.emplace(path, ReadRecordingText(path, r.line)).first;
    r.recording = ParseRecording(text->second, path, r.target, r.line);
    return r;
}

template <class Read>
void ReadArray(const toml::table& root, const char* key, Read read)
{
    const toml::node* node = root.get(key);
    if (!node)
        return;
    const toml::array* entries = node->as_array();
    // An empty list is not an array of tables and is refused as well. Once this test is passed
    // each element is a table, so as_table below cannot give null.
    if (!entries || !entries->is_array_of_tables())
        throw Refusal {LineOf(*node), std::string("'") + key + "' must be written [[" + key + "]]"};
    for (const toml::node& entry : *entries)
        read(*entry.as_table());
}

// Every poll looks through a target's entries: a file of thousands for one
// field would slow every reply. A long series is a csv shape.
void CheckEntriesPerTarget(const std::vector<ValueEntry>& values)
{
    // One counter for each of the 272 slots; ParseValueTarget has already kept the index in range.
    // The 1000th entry of a target passes, and the 1001st is the one whose line is reported.
    std::vector<int> count(kValueTargetSlots, 0);
    for (const ValueEntry& e : values)
        if (++count[ValueTargetSlot(e.target)] > static_cast<int>(kMaxEntriesPerTarget))
            throw Refusal {e.line, "more than " + std::to_string(kMaxEntriesPerTarget)
                                     + " [[value]] entries for one target (a csv shape holds a long series)"};
}

// [turnaround]: "232" = "MIN..MAX", "485:ADDR" = "MIN..MAX" (or whole ms).
void ReadTurnarounds(const toml::table& root, Scenario& s)
{
    const toml::node* node = root.get("turnaround");
    if (!node)
        return;
    const toml::table* table = node->as_table();
    if (!table)
        throw Refusal {LineOf(*node), "'turnaround' must be a table of targets"};
    for (const auto& [key, value] : *table) {
        const auto target = ParseFaultTarget(std::string(key.str()));
        if (!target)
            throw Refusal {LineOf(value), "turnaround: '" + std::string(key.str()) + "' is not 232 or 485:ADDR"};
        std::optional<MsRange> range;
        if (const auto ms = value.value<std::int64_t>(); ms && value.is_integer())
            range = ParseMsRange(std::to_string(*ms));
        else if (const auto text = value.value<std::string>())
            range = ParseMsRange(*text);
        if (!range)
            throw Refusal {LineOf(value), "turnaround: give MIN..MAX or MS, 0 to 60000 ms"};
        s.turnarounds.emplace_back(*target, *range);
    }
}

Scenario Read(const toml::table& root, const std::string& name)
{
    OnlyKnownKeys(root, {"seed", "loop", "length", "value", "fault", "turnaround", "replay"}, "the file");
    Scenario s;
    s.name = name.substr(name.find_last_of("/\\") + 1);
    if (const toml::node* seed = root.get("seed")) {
        const auto v = seed->value<std::int64_t>();
        if (!v || *v < 0 || *v > 0xFFFFFFFFll)
            throw Refusal {LineOf(*seed), "'seed' must be a whole number from 0 to 4294967295"};
        s.seed = static_cast<unsigned>(*v);
    }
    if (const toml::node* loop = root.get("loop")) {
        if (!loop->is_boolean())
            throw Refusal {LineOf(*loop), "'loop' must be true or false"};
        s.loop = loop->value<bool>().value_or(false);
    }
    if (root.get("length"))
        s.length = Positive(root, "length", LineOf(*root.get("length")));
    const std::string folder = FolderOf(name);
    ReadArray(root, "value", [&](const toml::table& t) { s.values.push_back(ReadValue(t, folder)); });
    ReadArray(root, "fault", [&](const toml::table& t) { s.faults.push_back(ReadFault(t)); });
    RecordingTexts recordings;
    ReadArray(root, "replay", [&](const toml::table& t) { s.replays.push_back(ReadReplay(t, folder, recordings)); });
    ReadTurnarounds(root, s);
    if (s.values.empty() && s.faults.empty() && s.turnarounds.empty() && s.replays.empty())
        throw Refusal {1, "no [[value]], [[fault]], [[replay]] or [turnaround] entries"};
    const int loopLine = root.get("length") ? LineOf(*root.get("length")) : root.get("loop") ? LineOf(*root.get("loop")) : 1;
    if (s.loop && !(s.Length().value_or(0) > 0))
        throw Refusal {loopLine, "a looping scenario needs a 'length' or entries with an end"};
    if (s.loop && *s.Length() < kShortestLoop)
        throw Refusal {loopLine, "a loop must last at least 0.1 s"};
    CheckEntriesPerTarget(s.values);
    return s;
}

} // namespace

std::optional<double> Scenario::Length() const
{
    if (length)
        return *length;
    double end = 0;
    for (const ValueEntry& v : values) {
        if (!v.until)
            return std::nullopt;
        end = std::max(end, *v.until);
    }
    for (const FaultEntry& f : faults)
        end = std::max(end, f.at + (f.fault.lasts ? f.fault.lasts->count() / 1000.0 : 0));
    for (const ReplayEntry& r : replays) {
        const auto replayEnd = r.End();
        if (!replayEnd)
            return std::nullopt;
        end = std::max(end, *replayEnd);
    }
    return end;
}

std::optional<Scenario> ParseScenario(const std::string& text, const std::string& name, std::string& error)
{
    return ParseToml<Scenario>(text, name, error, [&](const toml::table& root) { return Read(root, name); });
}

std::optional<Scenario> LoadScenario(const std::string& path, std::string& error)
{
    const auto text = ReadTomlFile(path, "the scenario", "a scenario", error);
    if (!text)
        return std::nullopt;
    return ParseScenario(*text, path, error);
}
