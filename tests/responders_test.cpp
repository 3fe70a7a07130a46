// Reply frames and text rules, checked against worked examples of the reply
// formats (bytes computed independently of this code).
#include "serial/crc16_modbus.h"
#include "responders/reply232.h"
#include "responders/reply485.h"
#include "responders/value_text.h"
#include "settings/stored_fields.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Turns blank-separated hex bytes into a vector. Reading stops quietly at the first token that is
// not hex, so a typing slip in an expected frame shows as a shorter vector.
std::vector<std::uint8_t> Hex(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::uint8_t> bytes;
    // Must be a wide integer: a stream reads a std::uint8_t as one character, not as a number.
    unsigned v;
    while (in >> std::hex >> v)
        bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

// Frames are std::array and the expected bytes are vectors; copying makes them comparable with
// EXPECT_EQ.
template <std::size_t N>
std::vector<std::uint8_t> Vec(const std::array<std::uint8_t, N>& a)
{
    return {a.begin(), a.end()};
}

// Where char is signed these bytes are negative, so they exercise the character tests of the
// parser outside the ASCII range.
const std::string kChinese = "\xE5\x80\xBC"; // 值, three bytes from 0x80 up

TEST(Crc16Modbus, CatalogueCheckAndEdges)
{
    const std::string digits = "123456789";
    EXPECT_EQ(0x4B37, Crc16Modbus(reinterpret_cast<const std::uint8_t*>(digits.data()), 9));
    // With no bytes the result is the start value FFFF, and the null pointer must not be read.
    EXPECT_EQ(0xFFFF, Crc16Modbus(nullptr, 0));
    const auto req = Hex("01 03 00 00 00 10");
    EXPECT_EQ(0x0644, Crc16Modbus(req.data(), 6)); // on the wire as 44 06
}

// `value` is the whole number read from the text, while `high` and `low` are only its lowest 16
// bits, the part that goes into the frame.
struct ChannelCase {
    std::string text;
    std::int32_t value;
    std::uint8_t high, low;
    std::string normalised;
};

// Blanks, a minus and non-ASCII bytes drop out, and a leading 0x is skipped; another non-hex
// character ends the number, so "1g2" is 1. Values past 7FFFFFFF are held there. The normalised
// text puts a blank before the last two digits and keeps digits the frame loses: "10000" sends 00
// 00 but reads "100 00".
TEST(EncodeChannelText, TextRuleTable)
{
    const ChannelCase cases[] = {
        {"1a2", 0x1A2, 0x01, 0xA2, "01 a2"},
        {"12 34", 0x1234, 0x12, 0x34, "12 34"},
        {"", 0, 0, 0, "00 00"},
        {"FFFF", 0xFFFF, 0xFF, 0xFF, "ff ff"},
        {"10000", 0x10000, 0x00, 0x00, "100 00"},
        {"-5", 5, 0, 5, "00 05"},
        {"0x1A", 0x1A, 0, 0x1A, "00 1a"},
        {"1g2", 1, 0, 1, "00 01"},
        {"zz", 0, 0, 0, "00 00"},
        {"1 2 3 4 5", 0x12345, 0x23, 0x45, "123 45"},
        {"12345678", 0x12345678, 0x56, 0x78, "123456 78"},
        {"ffffffffff", 0x7FFFFFFF, 0xFF, 0xFF, "7fffff ff"},
        {" 3f ", 0x3F, 0, 0x3F, "00 3f"},
        {kChinese + "2", 2, 0, 2, "00 02"},
        {"100 00", 0x10000, 0, 0, "100 00"}, // a normalised text keeps its value
        {"80000000", 0x7FFFFFFF, 0xFF, 0xFF, "7fffff ff"},
        {"0x", 0, 0, 0, "00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: '" + c.text + "'");
        const ChannelValue v = EncodeChannelText(c.text);
        EXPECT_EQ(c.value, v.value);
        EXPECT_EQ(c.high, v.high);
        EXPECT_EQ(c.low, v.low);
        EXPECT_EQ(c.normalised, v.normalised);
    }
}

TEST(BuildReply232, AllEmptyFrame)
{
    const Reply232 r = BuildReply232({});
    std::vector<std::uint8_t> expected = Hex("01 03 20");
    // Three header bytes and 32 zero data bytes make 35; the two CRC bytes follow.
    expected.resize(35, 0);
    expected.push_back(0x92);
    expected.push_back(0x7A);
    EXPECT_EQ(expected, Vec(r.frame));
    for (const auto& t : r.normalised)
        EXPECT_EQ("00 00", t);
}

TEST(BuildReply232, MixedFieldsFrameAndChannelOrder)
{
    ChannelTexts232 texts;
    texts[0] = "1a2";
    texts[1] = "12 34";
    texts[2] = "ffff";
    texts[3] = "10000";
    texts[4] = "-5";
    texts[15] = "0x1A";
    const Reply232 r = BuildReply232(texts);
    std::vector<std::uint8_t> expected = Hex("01 03 20 01 A2 12 34 FF FF 00 00 00 05");
    // Channels 6 to 15 are empty and send zeros: 3 + 15 * 2 = 33 bytes, after which come channel
    // 16 (00 1A) and the CRC.
    expected.resize(33, 0);
    for (auto b : Hex("00 1A 7A 80"))
        expected.push_back(b);
    EXPECT_EQ(expected, Vec(r.frame));
    EXPECT_EQ("100 00", r.normalised[3]);
    EXPECT_EQ("00 1a", r.normalised[15]);

    ChannelTexts232 tenth;
    tenth[9] = "beef";
    const Reply232 t = BuildReply232(tenth);
    // Channel 10 has index 9, so its high byte lies at 3 + 9 * 2 = 21.
    EXPECT_EQ(0xBE, t.frame[21]);
    EXPECT_EQ(0xEF, t.frame[22]);
    EXPECT_EQ("val232_10", ChannelKey232(10));
}

struct ValueCase {
    std::string text;
    std::string bytes;
    std::string normalised;
};

// Much like the channel rule, but with four bytes, padded on the left and highest byte first. The
// limit depends on the value, not on the number of digits: "123456789" is held at 7FFFFFFF, while
// "000000012345678" is still 12345678. An x counts as a prefix only after a 0, so "x12" is 0.
TEST(BuildReply485, ValueRuleTable)
{
    const ValueCase cases[] = {
        {"12345678", "12 34 56 78", "12 34 56 78"},
        {"12 34 56 78", "12 34 56 78", "12 34 56 78"},
        {"12-34", "00 00 12 34", "00 00 12 34"},
        {"1f", "00 00 00 1F", "00 00 00 1f"},
        {"0x1F", "00 00 00 1F", "00 00 00 1f"},
        {"AbCd", "00 00 AB CD", "00 00 ab cd"},
        {"abc", "00 00 0A BC", "00 00 0a bc"},
        {"", "00 00 00 00", "00 00 00 00"},
        {"zz", "00 00 00 00", "00 00 00 00"},
        {"x12", "00 00 00 00", "00 00 00 00"},
        {"-1", "00 00 00 01", "00 00 00 01"},
        {"1g2", "00 00 00 01", "00 00 00 01"},
        {kChinese + "12", "00 00 00 12", "00 00 00 12"},
        {"7fffffff", "7F FF FF FF", "7f ff ff ff"},
        {"80000000", "7F FF FF FF", "7f ff ff ff"},
        {"FFFFFFFF", "7F FF FF FF", "7f ff ff ff"},
        {"123456789", "7F FF FF FF", "7f ff ff ff"},
        {"000000012345678", "12 34 56 78", "12 34 56 78"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("value text: '" + c.text + "'");
        SlotTable485 slots;
        slots[0] = {"1", c.text};
        const auto r = BuildReply485(1, slots);
        ASSERT_TRUE(r);
        // The value's four bytes follow address, function code and byte count, at offsets 3 to 6.
        EXPECT_EQ(Hex(c.bytes), std::vector<std::uint8_t>(r->frame.begin() + 3, r->frame.begin() + 7));
        EXPECT_EQ(c.normalised, r->normalised);
    }
}

struct AddressCase {
    std::string text;
    int query;
    bool matches;
};

// Addresses are decimal, unlike the values: "0x05" stops at the x and is 0, and "5x" is 5. The
// whole number is compared with the query, never just its low byte, so "300" does not answer 44
// (300 - 256) and "-5" does not answer 251. Empty text is address 0.
TEST(BuildReply485, AddressRuleTable)
{
    const AddressCase cases[] = {
        {"5", 5, true},     {"05", 5, true},   {" 5", 5, true},   {"+5", 5, true},
        {"5x", 5, true},    {"0x05", 0, true}, {"0x05", 5, false}, {"-5", 251, false},
        {"256", 0, false},  {"300", 44, false}, {"200", 200, true}, {"", 0, true},
        {"\t\n 7", 7, true}, {"99999999999", 255, false}, {"-0", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("address text: '" + c.text + "' query " + std::to_string(c.query));
        SlotTable485 slots;
        // 999 is beyond a query byte. Left empty, these slots would count as address 0, and slot 1
        // would answer the queries for 0 before the slot under test.
        for (auto& s : slots)
            s.address = "999"; // never matches
        slots[2].address = c.text;
        const auto r = BuildReply485(static_cast<std::uint8_t>(c.query), slots);
        EXPECT_EQ(c.matches, r.has_value());
        if (r) {
            // The result counts slots from 1, so index 2 is slot 3.
            EXPECT_EQ(3, r->slot);
        }
    }
    EXPECT_EQ(2147483647, ParseAddressText("99999999999"));
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int constant either.
    EXPECT_EQ(-2147483647 - 1, ParseAddressText("-99999999999"));
}

TEST(BuildReply485, WholeFrames)
{
    // The 24 data bytes after the value, the same in all these replies. With the value's 4 they
    // make the 28 that the count 1C announces.
    const std::string tail = "00 00 45 58 00 00 00 00 00 01 00 FF 00 00 C8 00 00 00 F4 01 00 00 00 00";
    struct FrameCase {
        int query;
        SlotTable485 slots;
        std::string frame;
        int slot;
        std::string addressText, normalised;
    };
    // addressText is the number written plainly, so "05" comes back as "5" and an empty address as
    // "0". The first and fourth cases carry the same data but end in different CRCs, since the CRC
    // covers the address too. In the fourth all slots are empty, and for query 0 the first one
    // answers.
    const FrameCase cases[] = {
        {1, {{{"1", ""}}}, "01 03 1C 00 00 00 00 " + tail + " 61 2F", 1, "1", "00 00 00 00"},
        {1, {{{"1", "12345678"}}}, "01 03 1C 12 34 56 78 " + tail + " 61 F5", 1, "1", "12 34 56 78"},
        {5, {{{"1", ""}, {"2", ""}, {"05", "1f"}}}, "05 03 1C 00 00 00 1F " + tail + " 74 5C", 3, "5", "00 00 00 1f"},
        {0, {}, "00 03 1C 00 00 00 00 " + tail + " F0 EF", 1, "0", "00 00 00 00"},
        {7, {{{"1", ""}, {"07", "abc"}}}, "07 03 1C 00 00 0A BC " + tail + " 97 96", 2, "7", "00 00 0a bc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("query " + std::to_string(c.query));
        const auto r = BuildReply485(static_cast<std::uint8_t>(c.query), c.slots);
        ASSERT_TRUE(r);
        EXPECT_EQ(Hex(c.frame), Vec(r->frame));
        EXPECT_EQ(c.slot, r->slot);
        EXPECT_EQ(c.addressText, r->addressText);
        EXPECT_EQ(c.normalised, r->normalised);
    }
}

TEST(BuildReply485, FirstMatchWinsAndNoMatchGivesNothing)
{
    SlotTable485 slots;
    slots[0] = {"1", ""};
    slots[1] = {"9", "aa"};
    slots[4] = {"9", "bb"};
    for (int i : {2, 3, 5})
        slots[i].address = "8";
    const auto r = BuildReply485(9, slots);
    ASSERT_TRUE(r);
    EXPECT_EQ(2, r->slot);
    // The last of the value's four bytes: "aa" from slot 2, where slot 5 would have given BB.
    EXPECT_EQ(0xAA, r->frame[6]);
    EXPECT_FALSE(BuildReply485(2, slots)); // no slot has 2, none is empty
    EXPECT_EQ("val485_Addr6", AddressKey485(6));
    EXPECT_EQ("val485_Value1", ValueKey485(1));
}

} // namespace
