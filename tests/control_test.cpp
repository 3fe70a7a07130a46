// The control channel's pure parts: how a client's bytes become lines, how
// text is quoted in JSON, what a command line means, and an event's line;
// the command-line options every front end shares.
#include "control/control_command.h"
#include "control/control_server.h"
#include "control/event_log.h"
#include "control/figure_rows.h"
#include "control/json_line.h"
#include "control/scenario_slot.h"
#include "control/automation_args.h"
#include "responders/fault_table.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(ControlLines, LfOrCrLfPartsAndOverlongLines)
{
    std::string pending;
    std::vector<std::string> lines;
    const auto take = [&](const std::string& bytes) {
        return TakeLines(pending, bytes.data(), bytes.size(), [&](const std::string& l) { lines.push_back(l); });
    };
    EXPECT_TRUE(take("get\r\nsta"));
    EXPECT_TRUE(take("ts\n\nset 232 1 a b\r"));
    EXPECT_EQ((std::vector<std::string> {"get", "stats", ""}), lines);
    EXPECT_TRUE(take("\n"));
    EXPECT_EQ("set 232 1 a b", lines.back());
    EXPECT_FALSE(take(std::string(kMaxControlLine + 1, 'x')));
}

TEST(ControlCommand, MeaningOfALine)
{
    std::string error;
    auto c = ParseControlCommand("set 232 16  12 34 ", error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(ControlCommand::Verb::SetChannel, c->verb);
    EXPECT_EQ(16, c->number);
    EXPECT_EQ(" 12 34 ", c->text); // typed as is: the field's rules apply later
    c = ParseControlCommand("set 485 6 value", error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ("", c->text);
    c = ParseControlCommand("fault 485:17 delay 800 jitter=200 for=2", error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(17, c->target.address);
    EXPECT_EQ("delay 800 jitter=200 for=2", FaultText(c->fault));
    c = ParseControlCommand("wait 485 3 timeout=5", error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(std::chrono::seconds(5), c->timeout);
    c = ParseControlCommand("clear 485:3", error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(ControlCommand::Verb::ClearTarget, c->verb);
    EXPECT_FALSE(ParseControlCommand("clear 485:3 4", error));
    EXPECT_FALSE(ParseControlCommand("wait 232 1 timeout=0", error));
    EXPECT_EQ("timeout must be 1 to 3600 seconds", error);
}

TEST(AutomationArgs, BothSpellingsAndMissingPaths)
{
    const struct {
        std::vector<std::string> args;
        std::string control, events, scenario, error;
        std::size_t next; // the word the options end at
    } cases[] = {
        {{"p", "--control", "\\\\.\\pipe\\x", "--events=e.jsonl", "--scenario", "s.toml", "--other"},
         "\\\\.\\pipe\\x", "e.jsonl", "s.toml", "", 6},
        {{"p", "--events"}, "", "", "", "--events needs a path", 1},
        {{"p", "--scenario="}, "", "", "", "--scenario needs a path", 1},
        {{"p", "--controls", "x"}, "", "", "", "", 1}, // not ours: left to the caller
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        AutomationOptions options;
        std::string error;
        std::size_t i = 1;
        while (i < c.args.size() && TakeAutomationArg(c.args, i, options, error) && error.empty())
            ++i;
        EXPECT_EQ(c.control, options.controlPath);
        EXPECT_EQ(c.events, options.eventsPath);
        EXPECT_EQ(c.scenario, options.scenarioPath);
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(c.next, i);
    }
}

TEST(Json, QuotingAndAnEventLine)
{
    EXPECT_EQ(R"("a\"b\\c\n\u0001温度")", JsonQuoted("a\"b\\c\n\x01温度"));
    // A client's bytes echoed in a refusal: the reply stays UTF-8, so JSON.
    const struct {
        const char* bytes;
        const char* json;
    } echoed[] = {
        {"\xff", R"("\ufffd")"},                 // no lead byte
        {"a\x80" "b", R"("a\ufffdb")"},         // a stray continuation
        {"\xe6\xb8", R"("\ufffd\ufffd")"},        // cut short
        {"\xc0\xaf", R"("\ufffd\ufffd")"},        // overlong '/'
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"}, // a surrogate
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"}, // beyond U+10FFFF
        {"\xf0\x9f\x98\x80\xc3\xa9", "\"\xf0\x9f\x98\x80\xc3\xa9\""}, // well formed: kept
    };
    for (const auto& e : echoed)
        EXPECT_EQ(e.json, JsonQuoted(e.bytes)) << e.bytes;
    PollEvent e;
    e.channel = Channel::k485;
    e.poll = {7, 2};
    e.address = 5;
    e.received = {0x05, 0x03};
    e.outcome = PollEvent::Outcome::Faulted;
    e.faultKind = FaultKind::Silent;
    e.faultId = 3;
    e.requestEnd = PollEvent::Clock::time_point {} + std::chrono::milliseconds(1500);
    const std::string line = EventLine(e, PollEvent::Clock::time_point {});
    EXPECT_NE(std::string::npos, line.find(R"("mono":1.500000,"channel":"485","poll":7,"received":"05 03","sent":null,)"
                                           R"("address":5,"outcome":"fault:silent","fault":3,"reply_ms":null,"scenario":null,)"
                                           R"("silence_ms":null,"due_ms":null,"first_ms":null,"last_ms":null,"collision":null,)"
                                           R"("defect":"no-reply","forwarded_ms":null,"replay":null})"))
        << line;
    // A reply on the wire: its times on the clock of "mono", and whom it collided with.
    using std::chrono::microseconds;
    e.outcome = PollEvent::Outcome::Answered;
    e.faultKind.reset();
    e.faultId = 0;
    e.sent = std::vector<std::uint8_t> {0x05};
    e.silenceBefore = microseconds(4250);
    e.firstDue = e.requestEnd + microseconds(200'000);
    e.firstSent = e.firstDue + microseconds(8333);
    e.lastSent = e.firstSent + microseconds(266'667);
    e.replyEnd = e.lastSent;
    e.collision = 7;
    const std::string wire = EventLine(e, PollEvent::Clock::time_point {});
    EXPECT_NE(std::string::npos, wire.find(R"("reply_ms":475.000,"scenario":null,"silence_ms":4.250,"due_ms":1700.000,)"
                                           R"("first_ms":1708.333,"last_ms":1975.000,"collision":7,"defect":"short",)"
                                           R"("forwarded_ms":null,"replay":null})"))
        << wire;
}

} // namespace

TEST(ScenarioSlot, ElapsedClockText)
{
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"}, {7.9, "0:07"}, {59.99, "0:59"}, {750, "12:30"}, {3599, "59:59"}, {3723, "1:02:03"},
        {-0.5, "0:00"}, // a clock read just before the start
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(text, ElapsedClockText(seconds)) << seconds;
}

// Hold and drift start from the field's own text, which the panel hands the
// scenario while it answers a poll under its lock: a scenario that read the
// panel back at that moment waited for itself for good.
TEST(ScenarioSlot, HoldAndDriftFromTheStoredTextWhilePollsAreAnswered)
{
    TempWorkDir dir;
    Panel panel;
    panel.SetChannelText(1, "00 64");
    panel.SetSlotAddress(1, "7");
    panel.SetSlotValue(1, "00 00 01 00");
    FaultTable faults;
    FaultStage stage(faults);
    ScenarioSlot slot(panel, stage);
    WriteFileText(dir.path() + "/s.toml", "[[value]]\ntarget = \"232:1\"\nshape = \"hold\"\n"
                                          "[[value]]\ntarget = \"485:7\"\nshape = \"drift\"\nper_minute = 0.001\n");
    ASSERT_EQ("", slot.Load(dir.path() + "/s.toml"));

    const auto a232 = panel.Answer232Now();
    EXPECT_EQ(0x00, a232.reply.frame[3]);
    EXPECT_EQ(0x64, a232.reply.frame[4]);
    const auto a485 = panel.Answer485Now(7);
    ASSERT_TRUE(a485);
    EXPECT_EQ("00 00 01 00", a485->reply.normalised);
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ("64", panel.ShownChannels(now)[0]);
    EXPECT_EQ("100", panel.ShownSlots(now)[0].value);
    EXPECT_NE(std::string::npos, slot.StatusJson(now).find("\"485:7\":\"100\""));

    slot.Stop();
    EXPECT_EQ("00 64", panel.ChannelText(1)); // the stored texts are untouched
    EXPECT_EQ("00 00 01 00", panel.Slot(1).value);
}

// The text of row `label` under `heading` in the figures windows' rows.
std::string RowText(const std::vector<FigureRow>& rows, const std::string& heading, const std::string& label)
{
    bool under = false;
    for (const FigureRow& row : rows) {
        if (row.heading)
            under = row.label == heading;
        else if (under && row.label == label)
            return row.text;
    }
    return "(no row)";
}

// The windows' rows show each target's figures: a 485 address polled every
// 100 ms, three polls unanswered and then one answered, a request after too
// short a silence and one with a bad CRC; the 232 line never polled.
TEST(FigureRows, ShowEachTargetsFigures)
{
    BackendFigures figures;
    const auto start = PollEvent::Clock::now();
    const std::vector<std::uint8_t> poll = {0x05, 0x03, 0x00, 0x00, 0x00, 0x0E, 0xC5, 0x8A};
    for (int i = 0; i < 5; ++i) {
        PollEvent e;
        e.channel = Channel::k485;
        e.poll = {static_cast<unsigned long>(i + 1), static_cast<unsigned long>(i + 1)};
        e.address = 5;
        e.received = poll;
        if (i == 4)
            e.received.back() ^= 1; // the CRC no longer checks
        e.requestEnd = start + std::chrono::milliseconds(100 * i);
        e.character = std::chrono::microseconds(1000);
        e.silenceBefore = std::chrono::microseconds(i == 2 ? 2000 : 40000);
        if (i == 0 || i >= 4)
            e.sent = std::vector<std::uint8_t> {0x05};
        figures.Arrived(e);
        figures.Done(e);
    }
    const std::vector<FigureRow> rows = BackendFigureRows(figures);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ("统计开始", rows[0].label);
    EXPECT_EQ(19u, rows[0].text.size()) << rows[0].text;
    EXPECT_EQ("0", RowText(rows, "232 线路", "轮询次数"));
    EXPECT_EQ("—", RowText(rows, "232 线路", "轮询间隔（毫秒）"));
    EXPECT_EQ("—", RowText(rows, "232 线路", "最短静默（字符）"));
    EXPECT_EQ("5", RowText(rows, "485 线路", "轮询次数"));
    const std::string address = "485 地址 5";
    EXPECT_EQ("5", RowText(rows, address, "轮询次数"));
    EXPECT_EQ("平均 100.0  p95 100.0  最大 100.0", RowText(rows, address, "轮询间隔（毫秒）"));
    EXPECT_EQ("2.0", RowText(rows, address, "最短静默（字符）"));
    EXPECT_EQ("1", RowText(rows, address, "静默不足3.5字符"));
    EXPECT_EQ("1", RowText(rows, address, "校验错"));
    EXPECT_EQ("0", RowText(rows, address, "长度错")); // eight bytes, as 03 has them
    EXPECT_EQ("0", RowText(rows, address, "其他功能码"));
    EXPECT_EQ("1 / 3 次", RowText(rows, address, "无应答次数/最长"));
    EXPECT_EQ("2 次 / 100.0 毫秒 / 100.0 毫秒", RowText(rows, address, "重试/间隔/恢复"));
    EXPECT_EQ("(no row)", RowText(rows, "485 地址 6", "轮询次数"));

    figures.Reset();
    const std::vector<FigureRow> reset = BackendFigureRows(figures);
    EXPECT_EQ("0", RowText(reset, "485 线路", "轮询次数"));
    EXPECT_EQ("(no row)", RowText(reset, address, "轮询次数"));
}
