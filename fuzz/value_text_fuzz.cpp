// The field text rules against the C library: a value is the ASCII letters
// and digits of its text read by strtol in base 16, an address its text read
// by strtol in base 10, both saturated as a 32-bit `long` would be; a
// normalised text reads back as the same value; and the two reply builders
// give the reference frames for any field texts.
//
// Input: the field texts, separated by 0x01 bytes (16 channel texts, then
// six address/value pairs); the first byte is also the 485 query.
#include "responders/reply232.h"
#include "responders/reply485.h"
#include "responders/value_text.h"
#include "tests/support/reference_frames.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

std::vector<std::string> Split(const std::string& input)
{
    std::vector<std::string> parts(1);
    for (char c : input) {
        if (c == '\x01')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    parts.resize(16 + 12);
    return parts;
}

void CheckTextRules(const std::string& text)
{
    Check(ParseValueText(text) == RefValue(text));
    Check(ParseAddressText(text) == RefAddress(text));
    const std::string kept = FilterAlnum(text);
    Check(FilterAlnum(kept) == kept && kept.size() <= text.size());
    const ChannelValue channel = EncodeChannelText(text);
    Check(ParseValueText(channel.normalised) == channel.value); // stable from the first reply on
}

void CheckFrames(const std::vector<std::string>& parts, std::uint8_t query)
{
    ChannelTexts232 texts;
    RefChannelTexts refTexts;
    for (int k = 0; k < 16; ++k)
        texts[k] = refTexts[k] = parts[k];
    const Reply232 reply = BuildReply232(texts);
    Check(Bytes(reply.frame.begin(), reply.frame.end()) == RefReply232(refTexts));

    SlotTable485 table;
    RefSlots refSlots;
    for (int i = 0; i < 6; ++i) {
        table[i] = {parts[16 + 2 * i], parts[17 + 2 * i]};
        refSlots[i] = {parts[16 + 2 * i], parts[17 + 2 * i]};
    }
    const auto got = BuildReply485(query, table);
    const auto want = RefReply485(query, refSlots);
    Check(got.has_value() == want.has_value());
    if (got) {
        Check(Bytes(got->frame.begin(), got->frame.end()) == *want);
        Check(ParseValueText(got->normalised) == ParseValueText(table[got->slot - 1].value));
        Check(ParseAddressText(got->addressText) == query);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> parts = Split(input);
    CheckTextRules(input);
    for (const std::string& part : parts)
        CheckTextRules(part);
    CheckFrames(parts, size > 0 ? data[0] : 0);
    return 0;
}
