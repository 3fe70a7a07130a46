// Faults as test scripts write them, what each does to a reply, and how
// armed faults take turns.
#include "responders/fault_form.h"
#include "responders/fault_table.h"
#include "responders/target_text.h"
#include "serial/crc16_modbus.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

bool CrcChecks(const Bytes& frame)
{
    const std::uint16_t crc = Crc16Modbus(frame.data(), static_cast<std::uint16_t>(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

TEST(Fault, ParsedAsWrittenOrRefusedWithAReason)
{
    const struct {
        const char* text;
        const char* parsedBack; // nullptr: refused
        const char* reason;
    } cases[] = {
        {"silent", "silent", ""},
        {"delay 800 jitter=200 count=3", "delay 800 jitter=200 count=3", ""},
        {"delay 0", "delay 0", ""},
        {"badcrc for=2.5", "badcrc for=2.500", ""},
        {"wrongaddr 9", "wrongaddr 9", ""},
        {"exception 4 count=1", "exception 4 count=1", ""},
        {"truncate 5", "truncate 5", ""},
        {"split 20", "split 20", ""},
        {"garbage 12 for=1", "garbage 12 for=1", ""},
        {"disconnect count=2", "disconnect count=2", ""},
        {"disconnect 5", nullptr, "unexpected word '5'"},
        {"", nullptr, "a fault kind is missing"},
        {"explode", nullptr, "unknown fault kind 'explode'"},
        {"delay", nullptr, "delay takes a whole number from 0 to 60000"},
        {"delay -5", nullptr, "delay takes a whole number from 0 to 60000"},
        {"delay 10ms", nullptr, "delay takes a whole number from 0 to 60000"},
        {"wrongaddr 256", nullptr, "wrongaddr takes a whole number from 0 to 255"},
        {"exception 0", nullptr, "exception takes a whole number from 1 to 255"},
        {"garbage 0", nullptr, "garbage takes a whole number from 1 to 1024"},
        {"silent count=0", nullptr, "count must be a whole number from 1"},
        {"silent count=2 count=3", nullptr, "unexpected word 'count=3'"},
        {"silent for=0", nullptr, "for must be a number of seconds above 0, at most 86400"},
        {"silent for=1e3", nullptr, "for must be a number of seconds above 0, at most 86400"},
        {"badcrc jitter=5", nullptr, "unexpected word 'jitter=5'"},
        {"silent 5", nullptr, "unexpected word '5'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto fault = ParseFault(Words(c.text), error);
        if (c.parsedBack) {
            ASSERT_TRUE(fault) << error;
            EXPECT_EQ(c.parsedBack, FaultText(*fault));
        } else {
            EXPECT_FALSE(fault);
            EXPECT_EQ(c.reason, error);
        }
    }
    EXPECT_EQ(232, ParseFaultTarget("232")->channel);
    EXPECT_EQ(17, ParseFaultTarget("485:17")->address);
    for (const char* bad : {"", "485", "485:", "485:256", "485:-1", "232:1", "485:1x"})
        EXPECT_FALSE(ParseFaultTarget(bad)) << bad;
}

TEST(TargetText, WholeNumbersAndAddresses)
{
    const struct {
        const char* text;
        long least, most;
        std::optional<long> number;
    } numbers[] = {
        {"0", 0, 255, 0},          {"255", 0, 255, 255},      {"256", 0, 255, std::nullopt},
        {"007", 1, 16, 7},         {"0", 1, 16, std::nullopt}, {"", 0, 9, std::nullopt},
        {"-1", 0, 9, std::nullopt}, {"+1", 0, 9, std::nullopt}, {" 1", 0, 9, std::nullopt},
        {"1x", 0, 9, std::nullopt}, {"2000000000", 1, 2'000'000'000, 2'000'000'000},
        {"99999999999999999999999", 1, 2'000'000'000, std::nullopt},
    };
    for (const auto& c : numbers)
        EXPECT_EQ(c.number, WholeNumber(c.text, c.least, c.most)) << c.text;

    const struct {
        const char* text;
        std::optional<int> address;
    } addresses[] = {{"485:0", 0}, {"485:255", 255}, {"485:256", std::nullopt}, {"485:", std::nullopt},
                     {"485", std::nullopt}, {"232", std::nullopt}, {"485:1 ", std::nullopt}, {"485:-1", std::nullopt}};
    for (const auto& c : addresses)
        EXPECT_EQ(c.address, Address485(c.text)) << c.text;
}

TEST(Fault, WhatEachKindSends)
{
    Bytes reply = {0x05, 0x03, 0x04, 0x00, 0x00, 0x12, 0x34, 0, 0};
    StoreCrc16Modbus(reply.data(), static_cast<std::uint16_t>(reply.size()));
    std::mt19937 random(1);
    std::string error;
    const auto apply = [&](const std::string& text) { return ApplyFault(*ParseFault(Words(text), error), reply, random); };

    EXPECT_TRUE(apply("silent").empty());
    EXPECT_TRUE(apply("disconnect").empty()); // the link drops the connection instead
    const auto late = apply("delay 800 jitter=200");
    ASSERT_EQ(1u, late.size());
    EXPECT_EQ(reply, late[0].bytes);
    EXPECT_GE(late[0].after, 800ms);
    EXPECT_LE(late[0].after, 1000ms);
    const Bytes bad = apply("badcrc")[0].bytes;
    EXPECT_EQ(Bytes(reply.begin(), reply.end() - 2), Bytes(bad.begin(), bad.end() - 2));
    EXPECT_FALSE(CrcChecks(bad));
    const Bytes other = apply("wrongaddr 9")[0].bytes;
    EXPECT_EQ(9, other[0]);
    EXPECT_TRUE(CrcChecks(other));
    EXPECT_EQ(Bytes(reply.begin() + 1, reply.end() - 2), Bytes(other.begin() + 1, other.end() - 2));
    const Bytes exception = apply("exception 4")[0].bytes;
    EXPECT_EQ((Bytes {0x05, 0x83, 0x04}), Bytes(exception.begin(), exception.begin() + 3));
    EXPECT_EQ(5u, exception.size());
    EXPECT_TRUE(CrcChecks(exception));
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 3), apply("truncate 3")[0].bytes);
    EXPECT_EQ(reply, apply("truncate 200")[0].bytes);
    const auto split = apply("split 20");
    ASSERT_EQ(2u, split.size());
    EXPECT_EQ(20ms, split[1].after);
    Bytes joined = split[0].bytes;
    joined.insert(joined.end(), split[1].bytes.begin(), split[1].bytes.end());
    EXPECT_EQ(reply, joined);
    EXPECT_EQ(12u, apply("garbage 12")[0].bytes.size());

    // Seeded: the same seed gives the same jitter and garbage.
    std::mt19937 a(7), b(7);
    const Fault garbage = *ParseFault(Words("garbage 30"), error);
    EXPECT_EQ(ApplyFault(garbage, reply, a)[0].bytes, ApplyFault(garbage, reply, b)[0].bytes);
}

TEST(FaultTable, NewestActsCountsAndTimesRunOut)
{
    FaultTable table;
    const auto t0 = FaultTable::Clock::time_point {} + 1h;
    std::string error;
    const auto fault = [&](const std::string& text) { return *ParseFault(Words(text), error); };
    const FaultTarget t232 {232, 0}, dev5 {485, 5}, dev6 {485, 6};
    EXPECT_FALSE(table.Take(t232, t0));

    const int silent = table.Arm(t232, fault("silent count=2"), t0);
    const int late = table.Arm(dev5, fault("delay 10 for=1"), t0);
    EXPECT_FALSE(table.Take(dev6, t0)); // another address: untouched
    EXPECT_EQ(silent, table.Take(t232, t0)->id);
    EXPECT_EQ(late, table.Take(dev5, t0 + 999ms)->id);
    EXPECT_FALSE(table.Take(dev5, t0 + 1s)); // its time is up
    // A newer fault acts first; the older one's count waits for it.
    const int garbage = table.Arm(t232, fault("garbage 3 count=1"), t0);
    EXPECT_EQ(garbage, table.Take(t232, t0)->id);
    const auto last = table.Take(t232, t0);
    ASSERT_TRUE(last);
    EXPECT_EQ(silent, last->id);
    EXPECT_EQ(2, last->used);
    EXPECT_FALSE(table.Take(t232, t0)); // both used up
    EXPECT_TRUE(table.Armed(t0).empty());

    const int a = table.Arm(dev5, fault("badcrc"), t0), b = table.Arm(dev6, fault("badcrc"), t0);
    table.Arm(t232, fault("badcrc"), t0);
    EXPECT_TRUE(table.Clear(a));
    EXPECT_FALSE(table.Clear(a));
    EXPECT_EQ(1, table.ClearTarget(dev6));
    EXPECT_FALSE(table.Clear(b));
    ASSERT_EQ(1u, table.Armed(t0).size());
    table.ClearAll();
    EXPECT_FALSE(table.Take(t232, t0));
}

} // namespace

// The fault dialogs' fields as typed: blanks around the target and the limit,
// the ideographic space of a Chinese input method among them, are not part
// of them; what is left goes through the control channel's own rules.
TEST(FaultForm, BlanksAroundTheFieldsAndRefusals)
{
    const std::string ideographic = "\xE3\x80\x80";
    const struct {
        FaultForm form;
        std::string refusal; // empty: armed
    } cases[] = {
        {{" 232\t", "silent", "", FaultLimit::Count, " 3 "}, ""},
        {{ideographic + "485:7" + ideographic, "delay", "800", FaultLimit::Seconds, ideographic + "5"}, ""},
        {{ideographic, "silent", "", FaultLimit::UntilCleared, ""}, "the target is 232 or 485:ADDR (0-255)"},
        {{"485:256", "silent", "", FaultLimit::UntilCleared, ""}, "the target is 232 or 485:ADDR (0-255)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form.target);
        FaultTable faults;
        EXPECT_EQ(c.refusal, ArmFaultForm(faults, c.form));
        EXPECT_EQ(c.refusal.empty() ? 1u : 0u, faults.Armed(FaultTable::Clock::now()).size());
    }
}
