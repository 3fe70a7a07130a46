#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

constexpr int kSlotCount485 = 6;
constexpr int kReplySize485 = 33;

using Frame485 = std::array<std::uint8_t, kReplySize485>;

// One simulated device on the 485 line, as its two fields hold it.
struct SlotTexts485 {
    std::string address;
    std::string value;
};

using SlotTable485 = std::array<SlotTexts485, kSlotCount485>;

struct Reply485 {
    int slot = 0;              // 1 to 6
    Frame485 frame{};          // checksum included
    std::string normalised;    // "%02x %02x %02x %02x" of the value bytes
    std::string addressText;   // "%d" of the matched address
};

// The reply to a query for `address` (0 to 255), or nothing when no slot
// carries it. The first matching slot wins; later slots are not looked at.
std::optional<Reply485> BuildReply485(std::uint8_t address, const SlotTable485& table);
