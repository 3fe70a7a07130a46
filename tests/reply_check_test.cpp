#include "tests/support/with_crc.h"
#include "serial/reply_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// What a master finds wrong, case by case, against a read of two registers
// from address 5.
TEST(ReplyCheckTest, DefectsAsAMasterSeesThem)
{
    const Bytes request = WithCrc({0x05, 0x03, 0x00, 0x00, 0x00, 0x02});
    const Bytes good = WithCrc({0x05, 0x03, 0x04, 0x00, 0x01, 0x02, 0x03});
    Bytes badCrc = good;
    badCrc[8] ^= 0x40; // the CRC's high byte
    Bytes extra = good;
    extra.push_back(0xaa);
    const Bytes cut(good.begin(), good.begin() + 6);
    Bytes badException = WithCrc({0x05, 0x83, 0x02});
    badException[4] ^= 0x01;
    struct Case {
        const char* name;
        Bytes reply;
        const char* defect; // null: taken
    };
    const Case cases[] = {
        {"good", good, nullptr},
        {"bad crc", badCrc, "bad-crc"},
        {"cut short", cut, "short"},
        {"under any frame", {0x05, 0x03}, "short"},
        {"bytes after the frame", extra, "long"},
        {"other address", WithCrc({0x06, 0x03, 0x04, 0x00, 0x01, 0x02, 0x03}), "wrong-address"},
        {"other function", WithCrc({0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x03}), "wrong-function"},
        {"exception", WithCrc({0x05, 0x83, 0x02}), "exception"},
        {"exception, bad crc", badException, "bad-crc"},
        {"more registers than asked", WithCrc({0x05, 0x03, 0x06, 0, 1, 2, 3, 4, 5}), "long"},
        {"the request echoed", request, "short"},
    };
    for (const Case& c : cases) {
        const char* defect = ReplyDefect(request, &c.reply);
        EXPECT_EQ(std::string(c.defect ? c.defect : "-"), std::string(defect ? defect : "-")) << c.name;
    }
    EXPECT_STREQ("no-reply", ReplyDefect(request, nullptr));
}

// Every CRC a request can end in parses: one in 256 ends in 00.
TEST(ReplyCheckTest, ReadRequestsParseWhateverTheirCrc)
{
    for (unsigned start = 0; start < 2048; ++start) {
        const Bytes request = WithCrc({0x07, 0x04, static_cast<std::uint8_t>(start >> 8),
                                       static_cast<std::uint8_t>(start), 0x00, 0x10});
        const auto read = ParseReadRequest(request);
        ASSERT_TRUE(read) << start;
        EXPECT_EQ(start, read->start);
        EXPECT_EQ(16u, read->quantity);
        EXPECT_EQ(37u, read->ReplyLength());
    }
    EXPECT_FALSE(ParseReadRequest(WithCrc({0x07, 0x06, 0, 1, 0, 2}))); // a write
    EXPECT_FALSE(ParseReadRequest(WithCrc({0x07, 0x03, 0, 1, 0, 0}))); // of nothing
    Bytes spoilt = WithCrc({0x07, 0x03, 0, 1, 0, 2});
    spoilt[7] ^= 1;
    EXPECT_FALSE(ParseReadRequest(spoilt));
}

} // namespace
