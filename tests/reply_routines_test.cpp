// The reply routines without a window: the panel, a real link on a
// pseudo-terminal, conn.ini in a temporary folder. The pane looks at the file
// and the panel at the moment the sent line arrives, which is after the frame
// has left: everything else must already have happened then.
#include "responders/channel_wiring.h"
#include "responders/panel.h"
#include "responders/panel_replies.h"
#include "responders/reply232.h"
#include "responders/reply485.h"
#include "settings/control_ids.h"
#include "settings/settings.h"
#include "settings/stored_fields.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <thread>

namespace {

// A copy of the file and the panel taken while one log line is being delivered. Later changes
// can't alter it, so a test can tell what was already saved and normalised at that moment from
// what happened afterwards.
struct Snapshot {
    std::string line;
    std::string file;
    ChannelTexts232 channels;
    SlotTable485 slots;
};

class ReplyRoutinesTest : public ::testing::Test, public LogSink {
protected:
    void SetUp() override
    {
        MapComPort(3, pty.slavePath());
        // Each frame written as it is built, so that the pane's line is in
        // when its bytes are: the routines, not the line's pace, are tested.
        WriteProfileStrings("conn.ini", "Line", {{"Pace", "off"}});
        link.SetLogSink(this);
        ASSERT_EQ(1, link.OpenPort(3, ReadCallback232));
        log.clear();
    }

    void AppendLine(const std::string& line) override
    {
        log.push_back({line, ReadFileOrEmpty("conn.ini"), panel.Channels(), panel.Slots()});
    }

    void SetSlot(int slot, const std::string& address, const std::string& value)
    {
        panel.SetSlotAddress(slot, address);
        panel.SetSlotValue(slot, value);
    }

    // Members are destroyed in reverse order, so the folder, declared first, outlives the link and
    // the panel that use files in it.
    TempWorkDir dir;
    TestLine pty;
    Panel panel;
    CChannelLink link;
    std::vector<Snapshot> log;
};

// The expected frame comes from BuildReply232 on the raw texts. This test is therefore about order
// and agreement between frame, panel and file, not about the byte values themselves.
TEST_F(ReplyRoutinesTest, Reply232SavesAndNormalisesBeforeSending)
{
    ChannelTexts232 texts;
    // The decimal digits are read as hex: k = 2 gives "14 x", where the blank is dropped and the x
    // ends the number, so it normalises to "00 14".
    for (int k = 0; k < kChannelCount232; ++k)
        texts[k] = std::to_string(k * 7) + " x"; // never normalised yet
    texts[9] = "FFFF";
    // Arrays count from 0, the panel's channels and the stored keys from 1: texts[9] is channel
    // 10.
    for (int k = 0; k < kChannelCount232; ++k)
        panel.SetChannelText(k + 1, texts[k]);
    const Reply232 expected = BuildReply232(texts);

    EXPECT_EQ(1, SendReply232(panel, link));

    EXPECT_EQ(Bytes(expected.frame.begin(), expected.frame.end()), pty.Read(kReplySize232));
    ASSERT_EQ(1u, log.size());
    const Snapshot& sent = log[0];
    // 20 hex is 32 data bytes, two for each of the 16 channels.
    EXPECT_NE(std::string::npos, sent.line.find(" 发送：01 03 20 "));
    for (int k = 0; k < kChannelCount232; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_EQ(expected.normalised[k], sent.channels[k]);
        // The "=" keeps channel 1 from matching the key of channel 10, and the line end keeps a
        // longer value from passing as this one.
        EXPECT_NE(std::string::npos, sent.file.find(ChannelKey232(k + 1) + "=" + expected.normalised[k] + "\n"));
    }
    EXPECT_EQ("ff ff", sent.channels[9]);
}

TEST_F(ReplyRoutinesTest, Reply485AnswersOnlyItsSlot)
{
    SetSlot(1, "9", "");
    // Address 5 is held by slot 2 as "05" and again by slot 3. The first match answers, so slot 3
    // must keep its "1" untouched.
    SetSlot(2, "05", "AbCd");
    SetSlot(3, "5", "1"); // the same address later: never read
    const SlotTable485 before = panel.Slots();

    // Nobody has address 6: the result is 0, and there must be no bytes, no log line, no change to
    // a slot and no val485 key in the file.
    EXPECT_EQ(0, SendReply485(panel, link, 6));
    EXPECT_TRUE(pty.Silent(50ms));
    EXPECT_TRUE(log.empty());
    for (int i = 0; i < kSlotCount485; ++i) {
        EXPECT_EQ(before[i].address, panel.Slot(i + 1).address);
        EXPECT_EQ(before[i].value, panel.Slot(i + 1).value);
    }
    EXPECT_EQ(std::string::npos, ReadFileOrEmpty("conn.ini").find("val485"));

    EXPECT_EQ(1, SendReply485(panel, link, 5));
    const Bytes reply = pty.Read(kReplySize485);
    // The value text "AbCd" fills four bytes from the right, so the data after the count 1C starts
    // 00 00 AB CD.
    ASSERT_EQ(Bytes({0x05, 0x03, 0x1C, 0x00, 0x00, 0xAB, 0xCD}), Bytes(reply.begin(), reply.begin() + 7));
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("00 00 ab cd", log[0].slots[1].value);
    EXPECT_EQ("05", log[0].slots[1].address); // the address as typed
    EXPECT_EQ("1", log[0].slots[2].value);
    // The file gets the address as a plain number, 5, while the panel still shows "05".
    EXPECT_NE(std::string::npos, log[0].file.find("val485_Addr2=5\nval485_Value2=00 00 ab cd\n"));
}

// Loading does not normalise: "1F4" stays as it is instead of becoming "01 f4", and even "zz" is
// kept. A key absent from the file loads as empty text.
TEST_F(ReplyRoutinesTest, StoredFieldsLoadAsStoredAndOpenStoresTheListText)
{
    WriteSettings({{"val232_10", "1F4"}, {"val485_Addr6", " 7"}, {"val485_Value1", "zz"}});
    panel.LoadStored();
    EXPECT_EQ("1F4", panel.ChannelText(10));
    EXPECT_EQ("7", panel.Slot(6).address); // blanks around a value are not kept
    EXPECT_EQ("zz", panel.Slot(1).value);
    EXPECT_EQ("", panel.ChannelText(1));

    // An empty list text is stored too, as a key with nothing after the "=".
    OpenChannel(Channel::k485, "");
    EXPECT_NE(std::string::npos, ReadFileOrEmpty("conn.ini").find("PORT_485=\n"));
}

// The frame stage sees every reply with the poll it answers: counted from 1
// per line, and per address on the 485 line; a frame nobody polled for is
// poll 0. What it passes on is what goes out.
TEST_F(ReplyRoutinesTest, EveryFramePassesTheStageWithItsPollNumber)
{
    struct Seen {
        Channel channel;
        std::uint8_t address;
        unsigned long line, perAddress;
    };
    struct Recorder : FrameStage {
        std::vector<Seen> seen;
        ReplyPlan Pass(const OutgoingFrame& f) override
        {
            seen.push_back({f.channel, f.address, f.poll.line, f.poll.address});
            return DirectFrames().Pass(f);
        }
    } recorder;
    SetSlot(1, "5", "1");
    PanelReplies replies(panel, link, link);
    replies.SetFrameStage(&recorder);
    const std::uint8_t to5 = 5, to6 = 6;
    const auto k232 = PollAnswerer::Line::k232, k485 = PollAnswerer::Line::k485;
    const auto answer = [&](PollAnswerer::Line line, const std::uint8_t* request) {
        const ReceivedChunk chunk = ChunkOf(request, 1);
        link.Transmit(replies.Answer(line, chunk), chunk.lastByte);
    };
    answer(k232, &to5);
    answer(k485, &to5);
    answer(k485, &to6); // no slot: counted, not answered
    answer(k232, &to5);
    answer(k485, &to5);
    EXPECT_EQ(1, replies.Send232());

    const Seen expected[] = {{Channel::k232, 1, 1, 0}, {Channel::k485, 5, 1, 1}, {Channel::k232, 1, 2, 0},
                             {Channel::k485, 5, 3, 2}, {Channel::k232, 1, 0, 0}};
    ASSERT_EQ(std::size(expected), recorder.seen.size());
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].channel, recorder.seen[i].channel);
        EXPECT_EQ(expected[i].address, recorder.seen[i].address);
        EXPECT_EQ(expected[i].line, recorder.seen[i].line);
        EXPECT_EQ(expected[i].perAddress, recorder.seen[i].perAddress);
    }
    EXPECT_EQ(2u + 3u, replies.Polls().Polls(Channel::k232) + replies.Polls().Polls(Channel::k485));
    EXPECT_EQ(1u, replies.Polls().Polls485(6));
    EXPECT_EQ(std::size_t(3 * kReplySize232 + 2 * kReplySize485), pty.Read(3 * kReplySize232 + 2 * kReplySize485).size());
}

// A recording asked first: its frame goes out at its recorded time, a
// recorded pause before the last byte as a part of its own, a recorded
// silence with its pane line; a target it does not answer is the panel's.
TEST_F(ReplyRoutinesTest, ARecordingAnswersBeforeThePanelAtItsTimes)
{
    using std::chrono::microseconds;
    const std::vector<std::uint8_t> frame {0x05, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x6f, 0xf2};
    struct Recording : ReplaySource {
        std::vector<std::uint8_t> frame;
        std::optional<Reply> Replay(const FaultTarget& target, const std::uint8_t*, std::size_t, Clock::time_point) override
        {
            if (target.channel == 232)
                return std::nullopt;
            if (target.address != 5) // recorded unanswered
                return Reply {std::nullopt, microseconds(0), microseconds(0), true, target.address};
            return Reply {frame, microseconds(20'000), microseconds(200'000), true, 5};
        }
    };
    auto recording = std::make_shared<Recording>();
    recording->frame = frame;
    SetSlot(1, "5", "1");
    PanelReplies replies(panel, link, link);
    replies.SetReplaySource(recording);
    const auto character = std::chrono::duration_cast<microseconds>(link.OpenLine()->CharacterTime());
    const microseconds wire = link.Spaced() ? character : microseconds(0); // a byte's own time on the wire
    const std::uint8_t to5 = 5, to6 = 6;

    const ReplyPlan five = replies.Answer(PollAnswerer::Line::k485, ChunkOf(&to5, 1));
    EXPECT_TRUE(five.timed);
    ASSERT_EQ(2u, five.parts.size());
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.end() - 1), five.parts[0].bytes);
    EXPECT_EQ(std::vector<std::uint8_t> {frame.back()}, five.parts[1].bytes);
    EXPECT_EQ(microseconds(20'000) - wire, five.parts[0].after); // its first byte off the wire then
    EXPECT_EQ(microseconds(200'000) - character * 8, five.parts[1].after);

    const ReplyPlan six = replies.Answer(PollAnswerer::Line::k485, ChunkOf(&to6, 1));
    EXPECT_TRUE(six.parts.empty());
    EXPECT_EQ(kUnansweredByReplay, six.unanswered);

    const ReplyPlan panel232 = replies.Answer(PollAnswerer::Line::k232, ChunkOf(&to5, 1));
    EXPECT_FALSE(panel232.timed);
    ASSERT_EQ(1u, panel232.parts.size());
    EXPECT_EQ(std::size_t(kReplySize232), panel232.parts[0].bytes.size());
}

// Two lines answering at once both save: neither loses the other's keys, and
// each key ends with its line's last value.
TEST_F(ReplyRoutinesTest, TwoLinesSavingAtOnceLoseNoKey)
{
    constexpr int kRounds = 200;
    SetSlot(1, "1", "");
    auto hex = [](int n) {
        char text[8];
        std::snprintf(text, sizeof text, "%04x", n);
        return std::string(text);
    };
    // Each thread changes only its own fields, this one slot 1 and the main one the channels. What
    // they contend for is the panel and the one settings file.
    std::thread line485([&] {
        for (int i = 1; i <= kRounds; ++i) {
            panel.SetSlotValue(1, hex(i));
            ASSERT_TRUE(panel.Answer485Now(1));
        }
    });
    for (int i = 1; i <= kRounds; ++i) {
        // Walks through all 16 channels again and again, so that each key is rewritten many times
        // while the other line saves.
        panel.SetChannelText(1 + i % kChannelCount232, hex(i));
        ASSERT_TRUE(panel.Answer232Now().saved);
    }
    // The checks below need both lines finished; before the join slot 1 could still change.
    line485.join();
    for (int k = 1; k <= kChannelCount232; ++k)
        EXPECT_EQ(panel.ChannelText(k), ReadSetting(ChannelKey232(k))) << k;
    EXPECT_EQ("1", ReadSetting(AddressKey485(1)));
    // The last round is 200, which is c8 in hex, widened to the four bytes of a 485 value.
    EXPECT_EQ("00 00 00 c8", ReadSetting(ValueKey485(1)));
    // 200 % 16 is 8, so the last round wrote channel 9.
    EXPECT_EQ("00 c8", panel.ChannelText(1 + kRounds % kChannelCount232));
}

// The fields hear of a change once, and only of a real one.
TEST(Panel, TellsItsObserverOfRealChangesOnly)
{
    TempWorkDir dir;
    struct Counter : PanelObserver {
        int told = 0;
        void PanelChanged() override { ++told; }
    } counter;
    Panel panel;
    panel.SetObserver(&counter);
    // One action and how many times the observer must hear of it. The steps run in order on one
    // panel, so each starts from the state the one before left.
    struct Step {
        const char* what;
        std::function<void()> step;
        int told;
    };
    // A reply that normalises several fields tells once: the first Answer232Now turns "12" into
    // "00 12" and the empty channels into "00 00" in a single call. "slot answers" gives 2, one
    // for the new address and one for the empty value becoming "00 00 00 00". Loading then changes
    // nothing, because the replies have saved what the panel shows.
    const Step steps[] = {
        {"new text", [&] { panel.SetChannelText(3, "12"); }, 1},
        {"same text", [&] { panel.SetChannelText(3, "12"); }, 0},
        {"out of range", [&] { panel.SetChannelText(17, "1"); panel.SetSlotValue(0, "1"); }, 0},
        {"reply normalises", [&] { panel.Answer232Now(); }, 1},
        {"already normal", [&] { panel.Answer232Now(); }, 0},
        {"no slot answers", [&] { panel.Answer485Now(9); }, 0},
        {"slot answers", [&] { panel.SetSlotAddress(2, "9"); panel.Answer485Now(9); }, 2},
        {"load, file as panel", [&] { panel.LoadStored(); }, 0},
        {"load, file differs", [&] { WriteSettings({{"val232_4", "7"}}); panel.LoadStored(); }, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        counter.told = 0;
        s.step();
        EXPECT_EQ(s.told, counter.told);
    }
    EXPECT_EQ("7", panel.ChannelText(4));
    // Channel 3 came back from the file as the reply had saved it, so writing val232_4 left the
    // other keys in place.
    EXPECT_EQ("00 12", panel.ChannelText(3));
}

} // namespace
