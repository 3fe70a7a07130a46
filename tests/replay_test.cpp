// Replies from a recording: the recording read whole or refused with its
// line; which recorded poll answers a request at a moment; cut reads and
// the answers to requests the recording never saw.
#include "scenario/flat_json.h"
#include "scenario/replay_run.h"
#include "scenario/scenario_driver.h"
#include "serial/log_text.h"
#include "serial/reply_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/with_crc.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Read(std::uint8_t address, unsigned start, unsigned count)
{
    return WithCrc({address, 0x03, static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start), 0,
                    static_cast<std::uint8_t>(count)});
}

// The reply to Read(address, start, count) whose registers hold their
// number plus `base`.
Bytes Registers(std::uint8_t address, unsigned start, unsigned count, unsigned base = 0)
{
    Bytes frame {address, 0x03, static_cast<std::uint8_t>(2 * count)};
    for (unsigned r = start; r < start + count; ++r)
        frame.insert(frame.end(), {static_cast<std::uint8_t>((r + base) >> 8), static_cast<std::uint8_t>(r + base)});
    return WithCrc(frame);
}

std::string Hex(const Bytes& b)
{
    std::string text = FormatHexText(b.data(), static_cast<std::uint32_t>(b.size()));
    text.pop_back();
    return text;
}

// An event line as the event log or a tap writes it (the fields a replay reads).
std::string EventLine(double mono, const Bytes& request, const Bytes* reply, double turnaroundMs = 5,
                      const char* channel = "485", bool tap = false)
{
    char times[160];
    const double from = mono * 1000 + (tap ? 8 : 0);
    std::snprintf(times, sizeof times, R"("first_ms":%.3f,"last_ms":%.3f,"forwarded_ms":%s)", from + turnaroundMs,
                  from + turnaroundMs + 30, tap ? std::to_string(from).c_str() : "null");
    return std::string(R"({"time":"2027-01-04T09:00:00.000","mono":)") + std::to_string(mono) + R"(,"channel":")" + channel +
           R"(","poll":1,"received":")" + Hex(request) + R"(","sent":)" + (reply ? "\"" + Hex(*reply) + "\"" : "null") +
           R"(,"address":5,"outcome":"answered",)" + (reply ? times : R"("first_ms":null,"last_ms":null)") + "}\n";
}

struct Fixture {
    TempFolder folder;
    std::string Write(const std::string& text, const char* name = "field.jsonl")
    {
        const std::string path = folder.path() + "/" + name;
        WriteFileText(path, text);
        return path;
    }
    std::optional<Scenario> Load(const std::string& replayKeys, std::string& error)
    {
        WriteFileText(folder.path() + "/s.toml", "[[replay]]\n" + replayKeys);
        return LoadScenario(folder.path() + "/s.toml", error);
    }
};

TEST(ReplayFile, RecordingsAreReadWholeOrRefusedWithTheirLine)
{
    Fixture f;
    const Bytes poll = Read(5, 0, 2), reply = Registers(5, 0, 2);
    f.Write(EventLine(10.0, poll, &reply, 12, "485", true) + "\n" + EventLine(11.0, Read(7, 0, 2), nullptr) +
            EventLine(12.0, poll, nullptr) + EventLine(12.5, poll, &reply, 4, "232"));
    std::string error;
    const auto s = f.Load("target = \"485:5\"\nfile = \"field.jsonl\"\n", error);
    ASSERT_TRUE(s) << error;
    const Recording& r = *s->replays.at(0).recording;
    ASSERT_EQ(2u, r.exchanges.size()); // address 7 and the 232 line are others'
    EXPECT_EQ(1, r.exchanges[0].line);
    EXPECT_DOUBLE_EQ(0, r.exchanges[0].at);
    EXPECT_NEAR(12, r.exchanges[0].turnaroundMs, 1e-6); // from the tap's forwarding, not the request's end
    EXPECT_NEAR(30, r.exchanges[0].spreadMs, 1e-6);
    EXPECT_EQ(reply, *r.exchanges[0].reply);
    EXPECT_EQ(4, r.exchanges[1].line);
    EXPECT_FALSE(r.exchanges[1].reply);
    EXPECT_NEAR(2.0, r.exchanges[1].at, 1e-9);
    EXPECT_NEAR(2.0 + 2.0, r.length, 1e-9); // the target's span and its usual interval

    const std::string good = EventLine(1.0, poll, &reply);
    const struct {
        std::string line;
        const char* reason;
    } bad[] = {
        {good.substr(0, good.size() / 2), "not an event line"}, // cut while written
        {"[1,2]", "not an event line"},
        {R"({"channel":"485","mono":1,"received":"05 03","sent":{"a":1}})", "nested"},
        {R"({"channel":"422","mono":1,"received":"05 03","sent":null})", "'channel'"},
        {R"({"channel":"485","mono":"1","received":"05 03","sent":null})", "'mono'"},
        {R"({"channel":"485","mono":1,"received":"05 0g","sent":null})", "'received'"},
        {R"({"channel":"485","mono":1,"received":"05 03","sent":""})", "'sent'"},
        {R"({"channel":"485","mono":1,"received":"05 03"})", "missing 'sent'"},
        {R"({"channel":"485","mono":1,"mono":2,"received":"05 03","sent":null})", "twice"},
        {R"({"channel":"485","mono":1e999,"received":"05 03","sent":null})", "out of range"},
        {R"({"channel":"485","mono":1,"received":"05 03","sent":null} x)", "more after"},
        {R"({"channel":"485","mono":01,"received":"05 03","sent":null})", "leading zero"},
        {R"({"channel":"485","mono":-1,"received":"05 03","sent":null})", "'mono' is out of range"},
        {R"({"channel":"485","mono":1,"received":"05 03","sent":"05","first_ms":1e13})", "'first_ms' is out of range"},
        {R"({"channel":"485","mono":1,"received":"05 03","sent":"05","first_ms":4000000})", "more than an hour"},
    };
    for (const auto& b : bad) {
        f.Write(good + good + b.line + "\n" + good);
        EXPECT_FALSE(f.Load("target = \"485:5\"\nfile = \"field.jsonl\"\n", error)) << b.line;
        EXPECT_NE(std::string::npos, error.find("s.toml:1: ")) << error;
        EXPECT_NE(std::string::npos, error.find("field.jsonl:3: ")) << error; // the recording's own line
        EXPECT_NE(std::string::npos, error.find(b.reason)) << error;
    }
    f.Write(good);
    for (const char* keys : {"target = \"485:6\"\nfile = \"field.jsonl\"\n", "target = \"485:5\"\nfile = \"none.jsonl\"\n",
                             "target = \"485:5\"\nfile = \"field.jsonl\"\nmatch = \"fuzzy\"\n",
                             "target = \"485:5\"\nfile = \"field.jsonl\"\nspeed = 0\n",
                             "target = \"485:5\"\nfile = \"field.jsonl\"\nspeed = 1e7\n",
                             "target = \"485:5\"\nfile = \"field.jsonl\"\nfaults = 1\n"})
        EXPECT_FALSE(f.Load(keys, error)) << keys;
    EXPECT_FALSE(f.Load("target = \"485:5\"\nfile = \"field.jsonl\"\nmatch = \"fuzzy\"\n", error));
    EXPECT_NE(std::string::npos, error.find("'match' must be one of exact, range")) << error;

    // As a Windows editor saves it: a byte order mark, CR LF; a reply
    // without its times goes after the line's own turnaround.
    f.Write("\xEF\xBB\xBF" + good.substr(0, good.size() - 1) + "\r\n" +
            R"({"channel":"485","mono":2,"received":")" + Hex(poll) + R"(","sent":")" + Hex(reply) + "\"}\r\n");
    const auto windows = f.Load("target = \"485:5\"\nfile = \"field.jsonl\"\n", error);
    ASSERT_TRUE(windows) << error;
    ASSERT_EQ(2u, windows->replays[0].recording->exchanges.size());
    EXPECT_TRUE(windows->replays[0].recording->exchanges[0].timed);
    EXPECT_FALSE(windows->replays[0].recording->exchanges[1].timed);
}

// A recording of polls every second, each reply carrying its poll's number.
struct Recorded {
    Fixture f;
    ReplayEntry entry;
    explicit Recorded(int polls, const std::string& keys = "")
    {
        std::string text;
        for (int i = 0; i < polls; ++i) {
            const Bytes reply = Registers(5, 0, 2, static_cast<unsigned>(i * 16));
            text += EventLine(100.0 + i, Read(5, 0, 2), &reply);
        }
        f.Write(text);
        std::string error;
        auto s = f.Load("target = \"485:5\"\nfile = \"field.jsonl\"\n" + keys, error);
        EXPECT_TRUE(s) << error;
        if (s)
            entry = s->replays.at(0);
    }
    // The recorded poll each request at `times` gets (its line in the file).
    std::vector<int> Lines(const std::vector<double>& times)
    {
        ReplayRun run(entry);
        std::vector<int> lines;
        for (double t : times)
            lines.push_back(run.Answer(Read(5, 0, 2), t).line);
        return lines;
    }
};

TEST(ReplayRun, RecordedRepliesFollowTheRecordingsClock)
{
    Recorded r(6);
    const struct {
        const char* name;
        std::vector<double> times;
        std::vector<int> lines;
    } cases[] = {
        {"as recorded, a little late", {0.01, 1.02, 2.0, 3.03, 4.01, 5.02}, {1, 2, 3, 4, 5, 6}},
        {"as recorded, a little early", {0.0, 0.98, 1.97, 2.99, 3.96, 4.99}, {1, 2, 3, 4, 5, 6}},
        {"early and late in turn", {0.0, 1.04, 1.96, 3.05, 3.95, 5.01}, {1, 2, 3, 4, 5, 6}},
        {"half as often", {0.0, 2.01, 4.0}, {1, 3, 5}},
        {"twice as often", {0.0, 0.4, 1.0, 1.6, 2.0}, {1, 1, 2, 3, 3}},
        {"after the end", {0.0, 5.0, 9.0}, {1, 6, 6}},
        {"from a late first poll", {30.0, 31.0, 32.02}, {1, 2, 3}}, // the clock starts there
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.lines, r.Lines(c.times)) << c.name;

    ReplayRun run(r.entry);
    run.Answer(Read(5, 0, 2), 0.0);
    const auto reply = run.Answer(Read(5, 0, 2), 3.0);
    EXPECT_EQ(Registers(5, 0, 2, 3 * 16), *reply.frame);
    EXPECT_EQ(std::chrono::microseconds(5000), reply.turnaround);
    EXPECT_EQ(std::chrono::microseconds(30000), reply.spread);
    EXPECT_TRUE(reply.timed);
}

// Two devices polled in turn: each one's clock starts at its own first poll.
TEST(ReplayRun, EachTargetFromItsOwnFirstPoll)
{
    Fixture f;
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const Bytes five = Registers(5, 0, 2, static_cast<unsigned>(i)), seven = Registers(7, 0, 2, static_cast<unsigned>(i));
        text += EventLine(10.0 + i, Read(5, 0, 2), &five) + EventLine(10.5 + i, Read(7, 0, 2), &seven);
    }
    f.Write(text);
    std::string error;
    const auto s = f.Load("target = \"485:7\"\nfile = \"field.jsonl\"\n", error);
    ASSERT_TRUE(s) << error;
    ReplayRun run(s->replays.at(0));
    std::vector<int> lines;
    for (double t : {0.0, 0.99, 2.0, 3.01})
        lines.push_back(run.Answer(Read(7, 0, 2), t).line);
    EXPECT_EQ((std::vector<int> {2, 4, 6, 8}), lines);
}

TEST(ReplayRun, SpeedAndLoop)
{
    Recorded fast(6, "speed = 2\n");
    EXPECT_EQ((std::vector<int> {1, 3, 5}), fast.Lines({0.0, 1.0, 2.0}));
    Recorded looped(3, "loop = true\n"); // a pass is 3 s: the span and a usual interval
    EXPECT_EQ((std::vector<int> {1, 2, 3, 1, 2, 3, 1}), looped.Lines({0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.01}));
    // Across the passes' seam with jitter: each reply once, in order.
    EXPECT_EQ((std::vector<int> {1, 2, 3, 1, 2, 3, 1, 2}), looped.Lines({0.0, 1.02, 1.98, 2.98, 4.02, 4.97, 6.03, 6.98}));
    EXPECT_FALSE(looped.entry.End());
}

TEST(ReplayRun, UnmatchedRequestsAndRanges)
{
    const Bytes wide = Read(5, 0, 16), reply = Registers(5, 0, 16, 0x100);
    Bytes spoilt = reply;
    spoilt[spoilt.size() - 1] ^= 0x5a;
    Fixture f;
    f.Write(EventLine(0, wide, &reply) + EventLine(1, wide, &spoilt) + EventLine(2, Read(5, 100, 2), nullptr));
    const auto run = [&](const std::string& keys) {
        std::string error;
        auto s = f.Load("target = \"485:5\"\nfile = \"field.jsonl\"\n" + keys, error);
        EXPECT_TRUE(s) << error;
        return s ? std::make_shared<Scenario>(*s) : nullptr;
    };
    const Bytes part = Read(5, 4, 2), other = WithCrc({5, 0x04, 0, 0, 0, 2});

    const auto range = run("match = \"range\"\n");
    ReplayRun ranged(range->replays[0]);
    EXPECT_EQ(Registers(5, 4, 2, 0x100), *ranged.Answer(part, 0).frame); // cut, with a CRC of its own
    const auto cutBad = ranged.Answer(part, 1).frame;
    EXPECT_STREQ("bad-crc", ReplyDefect(part, &*cutBad)); // spoilt as the recorded one was
    EXPECT_FALSE(ranged.Answer(Read(5, 100, 2), 2).frame); // recorded silence
    EXPECT_FALSE(ranged.Answer(Read(5, 12, 8), 2).frame); // beyond the recorded read, unmatched: silent

    const auto exact = run("");
    ReplayRun exactly(exact->replays[0]);
    EXPECT_FALSE(exactly.Answer(part, 0).frame);
    EXPECT_EQ(0, exactly.Answer(part, 0).line);

    const auto exception = run("unmatched = \"exception\"\n");
    ReplayRun excepting(exception->replays[0]);
    EXPECT_EQ(WithCrc({5, 0x83, 0x02}), *excepting.Answer(part, 0).frame);
    EXPECT_EQ(WithCrc({5, 0x84, 0x01}), *excepting.Answer(other, 0).frame);
    EXPECT_FALSE(excepting.Answer(part, 0).timed);

    const auto nearest = run("unmatched = \"nearest\"\n");
    ReplayRun near(nearest->replays[0]);
    EXPECT_EQ(reply, *near.Answer(part, 0).frame); // start 4 is nearer 0 than 100, and sent as recorded
    EXPECT_FALSE(near.Answer(Read(5, 98, 2), 2).frame);
    EXPECT_FALSE(near.Answer(other, 2).frame); // no read of that function was recorded: none is nearest
    EXPECT_EQ(0, near.Answer(other, 2).line);

    // Coils are not cut: a recorded read of 16 answers only itself.
    Fixture coils;
    const Bytes sixteen = WithCrc({5, 0x01, 0, 0, 0, 16}), eight = WithCrc({5, 0x01, 0, 0, 0, 8});
    const Bytes bits = WithCrc({5, 0x01, 2, 0xaa, 0x55});
    coils.Write(EventLine(0, sixteen, &bits));
    std::string error;
    const auto coilScenario = coils.Load("target = \"485:5\"\nfile = \"field.jsonl\"\nmatch = \"range\"\n", error);
    ASSERT_TRUE(coilScenario) << error;
    ReplayRun coilRun(coilScenario->replays[0]);
    EXPECT_FALSE(coilRun.Answer(eight, 0).frame);
    EXPECT_EQ(bits, *coilRun.Answer(sixteen, 0).frame);
}

TEST(ReplayDriver, TheEntryInForceAnswersItsTarget)
{
    Recorded r(3, "at = 10\nuntil = 20\n");
    Scenario s;
    s.replays.push_back(r.entry);
    const auto start = ScenarioDriver::Clock::now();
    ScenarioDriver driver(s, start);
    const Bytes poll = Read(5, 0, 2);
    EXPECT_FALSE(driver.Replay({485, 5}, poll.data(), poll.size(), start + std::chrono::seconds(5)));
    EXPECT_FALSE(driver.Replay({485, 6}, poll.data(), poll.size(), start + std::chrono::seconds(11)));
    EXPECT_FALSE(driver.Replay({232, 0}, poll.data(), poll.size(), start + std::chrono::seconds(11)));
    const auto first = driver.Replay({485, 5}, poll.data(), poll.size(), start + std::chrono::seconds(11));
    ASSERT_TRUE(first);
    EXPECT_EQ(1, first->line); // the recording's clock starts at the entry's first poll
    EXPECT_EQ(2, driver.Replay({485, 5}, poll.data(), poll.size(), start + std::chrono::seconds(12))->line);
    EXPECT_FALSE(driver.Replay({485, 5}, poll.data(), poll.size(), start + std::chrono::seconds(20)));
    EXPECT_DOUBLE_EQ(20, *s.Length());
}

TEST(FlatJson, EscapesAndPlainValues)
{
    std::string error;
    const auto o = ParseFlatJson(R"( {"a":"\u00e9\ud83d\ude00\n","b":-1.5e2,"c":true,"d":false,"e":null} )", error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ("\xc3\xa9\xf0\x9f\x98\x80\n", o->at("a").text);
    EXPECT_DOUBLE_EQ(-150, o->at("b").number);
    EXPECT_DOUBLE_EQ(1, o->at("c").number);
    EXPECT_DOUBLE_EQ(0, o->at("d").number);
    EXPECT_EQ(FlatJsonValue::Kind::Null, o->at("e").kind);
    for (const char* bad : {"", "{", R"({"a":01x})", R"({"a":.5})", R"({"a":"\x"})", "{\"a\":\"\x01\"}", R"({"a":1,})", R"({a:1})"})
        EXPECT_FALSE(ParseFlatJson(bad, error)) << bad;
}

} // namespace
