// Faults as test scripts write them, what each does to a reply, and how
// armed faults take turns.
#include "responders/fault_form.h"
#include "responders/fault_stage.h"
#include "responders/fault_table.h"
#include "responders/target_text.h"
#include "serial/crc16_modbus.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Splitting on whitespace drops runs of blanks, and an empty text gives an empty list. The
// parser's "a fault kind is missing" case depends on that.
std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Recomputes the CRC over everything but the last two bytes and compares it with them, low byte
// first as Modbus RTU sends it. The frame must hold at least two bytes, or size() - 2 wraps round.
bool CrcChecks(const Bytes& frame)
{
    const std::uint16_t crc = Crc16Modbus(frame.data(), static_cast<std::uint16_t>(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

// Each row goes through Words and ParseFault, and an accepted fault is turned back into text by
// FaultText. The text that comes back is the normal form, not always the input: for=2.5 returns as
// for=2.500, a bare gap 30 gains at=1, and noise puts pre= before post=.
TEST(Fault, ParsedAsWrittenOrRefusedWithAReason)
{
    // The reason is compared for refused rows only, so accepted rows leave it empty.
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
        {"recover 200 count=2", "recover 200 count=2", ""},
        {"gap 30 at=5", "gap 30 at=5", ""},
        {"gap 30", "gap 30 at=1", ""},
        {"echo p=0.02", "echo p=0.02", ""},
        {"flip 3 crc=fix", "flip 3 crc=fix", ""},
        {"noise post=2 pre=4 for=1", "noise pre=4 post=2 for=1", ""},
        {"wrongfunc 4", "wrongfunc 4", ""},
        {"extra 6 p=1", "extra 6 p=1", ""},
        {"stray 9", "stray 9", ""},
        {"garbage 4 p=0.5 seed=7", "garbage 4 p=0.5 seed=7", ""},
        {"silent seed=-1", nullptr, "seed must be a whole number from 0 to 4294967295"},
        {"noise", nullptr, "noise takes pre=N and/or post=M random bytes (1-1024)"},
        {"noise pre=2000", nullptr, "pre must be 0 to 1024 bytes"},
        {"flip 0", nullptr, "flip takes a whole number from 1 to 64"},
        {"flip 3 crc=keep", nullptr, "crc takes fix"},
        {"silent p=0", nullptr, "p must be a chance above 0, at most 1"},
        {"silent p=1.5", nullptr, "p must be a chance above 0, at most 1"},
        {"silent p=0.1 p=0.2", nullptr, "unexpected word 'p=0.2'"},
        {"gap 30 at=0", nullptr, "at must be the number of a reply's byte, 1 to 1024"},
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
            // An assertion, because the next line dereferences the fault. A failure here ends the
            // whole test, and the rows after it are not tried.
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

// Both bounds are inclusive: with 0 to 255, 255 is taken and 256 is not. Leading zeros stay
// decimal, so 007 is 7, while signs, blanks and trailing letters are refused. A number too long
// for the type gives no value instead of a wrapped one.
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
    // Comparing optionals tells a parsed 0 from a refusal, which a plain number could not.
    for (const auto& c : numbers)
        EXPECT_EQ(c.number, WholeNumber(c.text, c.least, c.most)) << c.text;

    // The trailing blank in "485:1 " is refused here; blanks around a target are accepted only by
    // the form, tested at the end.
    const struct {
        const char* text;
        std::optional<int> address;
    } addresses[] = {{"485:0", 0}, {"485:255", 255}, {"485:256", std::nullopt}, {"485:", std::nullopt},
                     {"485", std::nullopt}, {"232", std::nullopt}, {"485:1 ", std::nullopt}, {"485:-1", std::nullopt}};
    for (const auto& c : addresses)
        EXPECT_EQ(c.address, Address485(c.text)) << c.text;
}

// ApplyFault turns one reply into a list of parts, each with its bytes and the wait before it. An
// empty list means nothing is sent.
TEST(Fault, WhatEachKindSends)
{
    // Address 5, function 3, a byte count of 4 and four data bytes; the two zeros at the end are
    // room for the CRC, so the next call gets the full length of 9.
    Bytes reply = {0x05, 0x03, 0x04, 0x00, 0x00, 0x12, 0x34, 0, 0};
    StoreCrc16Modbus(reply.data(), static_cast<std::uint16_t>(reply.size()));
    std::mt19937 random(1);
    std::string error;
    // The parse result is dereferenced unchecked, so a text given here must be one ParseFault
    // accepts.
    const auto apply = [&](const std::string& text) { return ApplyFault(*ParseFault(Words(text), error), reply, random); };

    EXPECT_TRUE(apply("silent").empty());
    EXPECT_TRUE(apply("disconnect").empty()); // the link drops the connection instead
    const auto late = apply("delay 800 jitter=200");
    ASSERT_EQ(1u, late.size());
    EXPECT_EQ(reply, late[0].bytes);
    // Jitter only adds to the delay: 800 with jitter=200 may wait 800 to 1000 ms, never less than
    // 800.
    EXPECT_GE(late[0].after, 800ms);
    EXPECT_LE(late[0].after, 1000ms);
    const Bytes bad = apply("badcrc")[0].bytes;
    // The first seven bytes are unchanged, so the frame fails by its CRC bytes alone.
    EXPECT_EQ(Bytes(reply.begin(), reply.end() - 2), Bytes(bad.begin(), bad.end() - 2));
    EXPECT_FALSE(CrcChecks(bad));
    const Bytes other = apply("wrongaddr 9")[0].bytes;
    EXPECT_EQ(9, other[0]);
    // The CRC is made anew over the changed address, so the frame is valid but seems to come from
    // another device. The next check therefore skips byte 0 and the two CRC bytes.
    EXPECT_TRUE(CrcChecks(other));
    EXPECT_EQ(Bytes(reply.begin() + 1, reply.end() - 2), Bytes(other.begin() + 1, other.end() - 2));
    const Bytes exception = apply("exception 4")[0].bytes;
    // An exception reply sets the top bit of the function code, 0x03 | 0x80 = 0x83, and puts the
    // exception code after it. With two CRC bytes that makes five.
    EXPECT_EQ((Bytes {0x05, 0x83, 0x04}), Bytes(exception.begin(), exception.begin() + 3));
    EXPECT_EQ(5u, exception.size());
    EXPECT_TRUE(CrcChecks(exception));
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 3), apply("truncate 3")[0].bytes);
    // A length beyond the reply's nine bytes leaves it whole.
    EXPECT_EQ(reply, apply("truncate 200")[0].bytes);
    const auto split = apply("split 20");
    ASSERT_EQ(2u, split.size());
    EXPECT_EQ(20ms, split[1].after);
    // Where the reply is cut is left open; the two parts must only join up to it again.
    Bytes joined = split[0].bytes;
    joined.insert(joined.end(), split[1].bytes.begin(), split[1].bytes.end());
    EXPECT_EQ(reply, joined);
    EXPECT_EQ(12u, apply("garbage 12")[0].bytes.size());

    // The noisy wire.
    const Bytes request = {0x05, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC5, 0x8F};
    // Passes the request as well, which echo needs. The part count is checked with EXPECT since
    // ASSERT cannot be used in a function that returns a value, and the empty case is handled
    // before parts[0] is read.
    const auto noisy = [&](const std::string& text) {
        const auto parts = ApplyFault(*ParseFault(Words(text), error), reply, random, request);
        EXPECT_EQ(1u, parts.size()) << text;
        return parts.empty() ? Bytes {} : parts[0].bytes;
    };
    Bytes echoed = request;
    echoed.insert(echoed.end(), reply.begin(), reply.end());
    EXPECT_EQ(echoed, noisy("echo"));
    // Without crc=fix the three flipped bits may fall anywhere in the frame, CRC included. With it
    // they all fall before the CRC, which is then recomputed, so its own differences are not
    // counted.
    for (const char* flip : {"flip 3", "flip 3 crc=fix"}) {
        SCOPED_TRACE(flip);
        const Bytes flipped = noisy(flip);
        int bits = 0;
        // XOR leaves a 1 for each bit that differs: 0x12 ^ 0x16 = 0x04 counts one. A total of 3
        // also means that no bit was flipped twice, since that would restore it.
        for (std::size_t i = 0; i < reply.size() - 2; ++i)
            bits += __builtin_popcount(static_cast<unsigned>(flipped[i] ^ reply[i]));
        if (std::string(flip).find("fix") != std::string::npos) {
            EXPECT_EQ(3, bits); // only the values are wrong
            EXPECT_TRUE(CrcChecks(flipped));
        } else {
            for (std::size_t i = reply.size() - 2; i < reply.size(); ++i)
                bits += __builtin_popcount(static_cast<unsigned>(flipped[i] ^ reply[i]));
            EXPECT_EQ(3, bits);
        }
    }
    const Bytes wrapped = noisy("noise pre=4 post=2");
    // 9 + 4 + 2 = 15 bytes, with the untouched reply starting at offset 4.
    ASSERT_EQ(reply.size() + 6, wrapped.size());
    EXPECT_EQ(reply, Bytes(wrapped.begin() + 4, wrapped.end() - 2));
    const Bytes func = noisy("wrongfunc 4");
    EXPECT_EQ(4, func[1]);
    EXPECT_TRUE(CrcChecks(func));
    const Bytes longer = noisy("extra 6");
    EXPECT_EQ(reply, Bytes(longer.begin(), longer.begin() + static_cast<long>(reply.size())));
    EXPECT_EQ(reply.size() + 6, longer.size());
    const Bytes strayed = noisy("stray 9");
    // A valid frame from address 9, as long as the reply, comes first and the true reply follows
    // in the same part: 18 bytes.
    ASSERT_EQ(2 * reply.size(), strayed.size());
    const Bytes stray(strayed.begin(), strayed.begin() + static_cast<long>(reply.size()));
    EXPECT_EQ(9, stray[0]);
    EXPECT_TRUE(CrcChecks(stray));
    EXPECT_EQ(reply, Bytes(strayed.begin() + static_cast<long>(reply.size()), strayed.end()));

    // Seeded: the same seed gives the same jitter and garbage.
    std::mt19937 a(7), b(7);
    const Fault garbage = *ParseFault(Words("garbage 30"), error);
    EXPECT_EQ(ApplyFault(garbage, reply, a)[0].bytes, ApplyFault(garbage, reply, b)[0].bytes);
}

// p=: a fault acts on each poll in force by a seeded draw, so a run is
// replayed by its seed; count= counts the polls it acted on.
TEST(FaultStage, FaultsByChanceFollowTheSeed)
{
    // Builds a new table and stage for each run, so runs share nothing but their seeds. A silent
    // fault leaves no parts, which is how a poll it acted on is recognised.
    const auto actingPolls = [](unsigned seed, const char* fault) {
        FaultTable table;
        FaultStage stage(table);
        stage.Reseed(seed);
        std::string error;
        table.Arm({485, 5}, *ParseFault(Words(fault), error), FaultTable::Clock::now());
        const Bytes reply = {0x05, 0x03, 0x00, 0x00, 0x00};
        std::vector<unsigned long> acted;
        for (unsigned long n = 1; n <= 2000; ++n) {
            PollEvent event;
            // Pass also records its draw in the event. The fault acts when the draw is below p, so
            // a draw of exactly 0.25 lets the reply through.
            if (stage.Pass({Channel::k485, 5, {n, n}, reply.data(), 5, &event}).parts.empty()) {
                acted.push_back(n);
                EXPECT_TRUE(event.draw && *event.draw < 0.25);
            } else {
                EXPECT_TRUE(!event.draw || *event.draw >= 0.25) << n; // none once a count is used up
            }
        }
        return acted;
    };
    const auto first = actingPolls(7, "silent p=0.25");
    EXPECT_EQ(first, actingPolls(7, "silent p=0.25"));
    EXPECT_NE(first, actingPolls(8, "silent p=0.25"));
    // The mean is 500 and the standard deviation about 19 (the root of 2000 x 0.25 x 0.75), so
    // these bounds lie more than seven deviations out and suit practically any seed.
    EXPECT_GT(first.size(), 350u); // about a quarter of 2,000
    EXPECT_LT(first.size(), 650u);
    EXPECT_EQ(10u, actingPolls(7, "silent p=0.25 count=10").size());
    // seed= on the fault: its own sequence, whatever the run's seed.
    EXPECT_EQ(actingPolls(1, "silent p=0.25 seed=3"), actingPolls(2, "silent p=0.25 seed=3"));
    EXPECT_NE(actingPolls(1, "silent p=0.25 seed=3"), actingPolls(1, "silent p=0.25 seed=4"));
}

// Times are passed in, so expiry is tested without sleeping. Take picks the fault for a target and
// also uses up one of its count, so the order of the calls below matters.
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
    // The limit is exclusive: for=1 armed at t0 still acts at 999 ms but not at exactly one
    // second.
    EXPECT_FALSE(table.Take(dev5, t0 + 1s)); // its time is up
    // A newer fault acts first; the older one's count waits for it.
    const int garbage = table.Arm(t232, fault("garbage 3 count=1"), t0);
    EXPECT_EQ(garbage, table.Take(t232, t0)->id);
    const auto last = table.Take(t232, t0);
    ASSERT_TRUE(last);
    EXPECT_EQ(silent, last->id);
    // Its first use was before the garbage fault was armed and its second is this one; the garbage
    // fault's turn took nothing from it.
    EXPECT_EQ(2, last->used);
    EXPECT_FALSE(table.Take(t232, t0)); // both used up
    // The delay fault is gone too, although t0 lies within its second: the Take at t0 + 1s found
    // it expired, and asking with an earlier time does not bring it back.
    EXPECT_TRUE(table.Armed(t0).empty());

    const int a = table.Arm(dev5, fault("badcrc"), t0), b = table.Arm(dev6, fault("badcrc"), t0);
    table.Arm(t232, fault("badcrc"), t0);
    EXPECT_TRUE(table.Clear(a));
    EXPECT_FALSE(table.Clear(a));
    // Clear tells whether the id was still armed, while ClearTarget returns how many faults it
    // removed. The fault on dev6 goes here, so clearing it by id next finds nothing.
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
    // U+3000 in UTF-8. It is three bytes long, so a trim that looks at single ASCII blanks would
    // leave it in place.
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
        // A table for each row, so the count below is that row's own: one fault when armed, none
        // when refused.
        FaultTable faults;
        EXPECT_EQ(c.refusal, ArmFaultForm(faults, c.form));
        EXPECT_EQ(c.refusal.empty() ? 1u : 0u, faults.Armed(FaultTable::Clock::now()).size());
    }
}
