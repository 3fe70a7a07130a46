#pragma once
#include <array>
#include <cstdint>
#include <string>

// One 232 channel field text turned into its register.
struct ChannelValue {
    std::int32_t value = 0;
    std::uint8_t high = 0;  // bits 8..15 of value
    std::uint8_t low = 0;   // bits 0..7 of value
    std::string normalised; // "%02x %02x" of value/256 and value%256
};

constexpr int kChannelCount232 = 16;
constexpr int kReplySize232 = 37;

using Frame232 = std::array<std::uint8_t, kReplySize232>;
using ChannelTexts232 = std::array<std::string, kChannelCount232>;

struct Reply232 {
    Frame232 frame{};
    ChannelTexts232 normalised; // in channel order, 1 to 16
};

ChannelValue EncodeChannelText(const std::string& text);

// texts are the sixteen field texts in channel order (1 to 16).
Reply232 BuildReply232(const ChannelTexts232& texts);
