// The reply routines without a window: the panel, a real link on a
// pseudo-terminal, conn.ini in a temporary folder. The pane looks at the file
// and the panel at the moment the sent line arrives, which is after the frame
// has left: everything else must already have happened then.
#include "responders/channel_wiring.h"
#include "responders/panel.h"
#include "responders/reply232.h"
#include "responders/reply485.h"
#include "settings/control_ids.h"
#include "settings/settings.h"
#include "settings/stored_fields.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_window.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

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

    TempWorkDir dir;
    TestLine pty;
    Panel panel;
    CChannelLink link;
    std::vector<Snapshot> log;
};

TEST_F(ReplyRoutinesTest, Reply232SavesAndNormalisesBeforeSending)
{
    ChannelTexts232 texts;
    for (int k = 0; k < kChannelCount232; ++k)
        texts[k] = std::to_string(k * 7) + " x"; // never normalised yet
    texts[9] = "FFFF";
    for (int k = 0; k < kChannelCount232; ++k)
        panel.SetChannelText(k + 1, texts[k]);
    const Reply232 expected = BuildReply232(texts);

    EXPECT_EQ(1, SendReply232(panel, link));

    EXPECT_EQ(Bytes(expected.frame.begin(), expected.frame.end()), pty.Read(kReplySize232));
    ASSERT_EQ(1u, log.size());
    const Snapshot& sent = log[0];
    EXPECT_NE(std::string::npos, sent.line.find(" 发送：01 03 20 "));
    for (int k = 0; k < kChannelCount232; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_EQ(expected.normalised[k], sent.channels[k]);
        EXPECT_NE(std::string::npos, sent.file.find(ChannelKey232(k + 1) + "=" + expected.normalised[k] + "\n"));
    }
    EXPECT_EQ("ff ff", sent.channels[9]);
}

TEST_F(ReplyRoutinesTest, Reply485AnswersOnlyItsSlot)
{
    SetSlot(1, "9", "");
    SetSlot(2, "05", "AbCd");
    SetSlot(3, "5", "1"); // the same address later: never read
    const SlotTable485 before = panel.Slots();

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
    ASSERT_EQ(Bytes({0x05, 0x03, 0x1C, 0x00, 0x00, 0xAB, 0xCD}), Bytes(reply.begin(), reply.begin() + 7));
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("00 00 ab cd", log[0].slots[1].value);
    EXPECT_EQ("05", log[0].slots[1].address); // the address as typed
    EXPECT_EQ("1", log[0].slots[2].value);
    EXPECT_NE(std::string::npos, log[0].file.find("val485_Addr2=5\nval485_Value2=00 00 ab cd\n"));
}

TEST_F(ReplyRoutinesTest, StoredFieldsLoadAsStoredAndOpenStoresTheListText)
{
    WriteSettings({{"val232_10", "1F4"}, {"val485_Addr6", " 7"}, {"val485_Value1", "zz"}});
    panel.LoadStored();
    EXPECT_EQ("1F4", panel.ChannelText(10));
    EXPECT_EQ("7", panel.Slot(6).address); // blanks around a value are not kept
    EXPECT_EQ("zz", panel.Slot(1).value);
    EXPECT_EQ("", panel.ChannelText(1));

    OpenChannel(Channel::k485, "");
    EXPECT_NE(std::string::npos, ReadFileOrEmpty("conn.ini").find("PORT_485=\n"));
}

} // namespace
