// The reply routines without a window: fields held in a map, a real link on
// a pseudo-terminal, conn.ini in a temporary folder. The pane's hook looks at
// the file and the fields at the moment the sent line arrives, which is after
// the frame has left: everything else must already have happened then.
#include "responders/channel_wiring.h"
#include "responders/reply232.h"
#include "responders/reply485.h"
#include "settings/control_ids.h"
#include "settings/settings.h"
#include "settings/stored_fields.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_window.h"

#include <gtest/gtest.h>

#include <map>

namespace {

struct Snapshot {
    std::string line;
    std::string file;
    std::map<int, std::string> fields;
};

class ReplyRoutinesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MapComPort(3, pty.slavePath());
        LogPane pane;
        pane.owner = this;
        pane.pfnInsertLine = [](void* owner, const std::string& line) {
            auto* self = static_cast<ReplyRoutinesTest*>(owner);
            self->log.push_back({line, ReadFileOrEmpty("conn.ini"), self->fields});
        };
        link.SetLogPane(pane);
        ASSERT_EQ(1, link.OpenPort(3, ReadCallback232));
        log.clear();
    }

    DialogFields Fields()
    {
        DialogFields f;
        f.owner = this;
        f.pfnGetText = [](void* owner, int id) {
            const auto& all = static_cast<ReplyRoutinesTest*>(owner)->fields;
            const auto it = all.find(id);
            return it == all.end() ? std::string() : it->second;
        };
        f.pfnSetText = [](void* owner, int id, const std::string& text) {
            static_cast<ReplyRoutinesTest*>(owner)->fields[id] = text;
        };
        return f;
    }

    TempWorkDir dir;
    PtyPair pty;
    CChannelLink link;
    std::map<int, std::string> fields;
    std::vector<Snapshot> log;
};

TEST_F(ReplyRoutinesTest, Reply232SavesAndNormalisesBeforeSending)
{
    ChannelTexts232 texts;
    for (int k = 0; k < kChannelCount232; ++k)
        texts[k] = fields[kChannelFields[k]] = std::to_string(k * 7) + " x"; // never normalised yet
    fields[IDC_EDIT_CH10] = texts[9] = "FFFF";
    const Reply232 expected = BuildReply232(texts);

    EXPECT_EQ(1, SendReply232(Fields(), link));

    EXPECT_EQ(Bytes(expected.frame.begin(), expected.frame.end()), pty.Read(kReplySize232));
    ASSERT_EQ(1u, log.size());
    const Snapshot& sent = log[0];
    EXPECT_NE(std::string::npos, sent.line.find(" 发送：01 03 20 "));
    for (int k = 0; k < kChannelCount232; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_EQ(expected.normalised[k], sent.fields.at(kChannelFields[k]));
        EXPECT_NE(std::string::npos, sent.file.find(ChannelKey232(k + 1) + "=" + expected.normalised[k] + "\n"));
    }
    EXPECT_EQ("ff ff", sent.fields.at(IDC_EDIT_CH10));
}

TEST_F(ReplyRoutinesTest, Reply485AnswersOnlyItsSlot)
{
    fields[IDC_EDIT_ADDR1] = "9";
    fields[IDC_EDIT_ADDR2] = "05";
    fields[IDC_EDIT_VALUE2] = "AbCd";
    fields[IDC_EDIT_ADDR3] = "5"; // the same address later: never read
    fields[IDC_EDIT_VALUE3] = "1";
    const auto before = fields;

    EXPECT_EQ(0, SendReply485(Fields(), link, 6));
    EXPECT_TRUE(pty.Silent(50ms));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(before, fields);
    EXPECT_EQ(std::string::npos, ReadFileOrEmpty("conn.ini").find("val485"));

    EXPECT_EQ(1, SendReply485(Fields(), link, 5));
    const Bytes reply = pty.Read(kReplySize485);
    ASSERT_EQ(Bytes({0x05, 0x03, 0x1C, 0x00, 0x00, 0xAB, 0xCD}), Bytes(reply.begin(), reply.begin() + 7));
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("00 00 ab cd", log[0].fields.at(IDC_EDIT_VALUE2));
    EXPECT_EQ("05", log[0].fields.at(IDC_EDIT_ADDR2)); // the address as typed
    EXPECT_EQ("1", log[0].fields.at(IDC_EDIT_VALUE3));
    EXPECT_NE(std::string::npos, log[0].file.find("val485_Addr2=5\nval485_Value2=00 00 ab cd\n"));
}

TEST_F(ReplyRoutinesTest, StoredFieldsLoadAsStoredAndOpenStoresTheListText)
{
    WriteSettings({{"val232_10", "1F4"}, {"val485_Addr6", " 7"}, {"val485_Value1", "zz"}});
    LoadStoredFields(Fields());
    EXPECT_EQ("1F4", fields[IDC_EDIT_CH10]); // channel 10 is control 1012
    EXPECT_EQ("7", fields[IDC_EDIT_ADDR6]);   // blanks around a value are not kept
    EXPECT_EQ("zz", fields[IDC_EDIT_VALUE1]);
    EXPECT_EQ("", fields[IDC_EDIT_CH1]);

    OpenChannel(Channel::k485, "");
    EXPECT_NE(std::string::npos, ReadFileOrEmpty("conn.ini").find("PORT_485=\n"));
}

} // namespace
