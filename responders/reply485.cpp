/*
 * Builds the reply of one simulated device: FindSlot picks the slot, the template is copied, and
 * the slot's value and the queried address are written over it. The checksum comes last because it
 * covers those bytes.
 */
#include "responders/reply485.h"

#include "serial/crc16_modbus.h"
#include "responders/value_text.h"

#include <cstdio>

namespace {

// Registers 3 to 14 are fixed words that the backend expects from this
// device type; the value fills registers 1 and 2.
constexpr Frame485 kTemplate485 = {
    0x01, 0x03, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x45, 0x58,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x00, 0xC8,
    0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x00, 0x00, 0x61, 0x2F,
};

std::optional<int> FindSlot(std::uint8_t address, const SlotTable485& table)
{
    // The whole parsed number is compared, not its low byte, so "263" does not answer for 7. An
    // empty text parses as 0 and therefore answers address 0.
    for (int i = 0; i < kSlotCount485; ++i)
        if (ParseAddressText(table[i].address) == address)
            return i;
    return std::nullopt;
}

} // namespace

std::optional<Reply485> BuildReply485(std::uint8_t address, const SlotTable485& table)
{
    const std::optional<int> index = FindSlot(address, table);
    if (!index)
        return std::nullopt;

    Reply485 reply;
    reply.slot = *index + 1;
    Frame485& f = reply.frame;
    f = kTemplate485;
    const auto value = static_cast<std::uint32_t>(ParseValueText(table[*index].value));
    // Highest byte first: the text "1234" puts 00 00 12 34 into f[3] to f[6].
    f[3] = static_cast<std::uint8_t>(value >> 24);
    f[4] = static_cast<std::uint8_t>(value >> 16);
    f[5] = static_cast<std::uint8_t>(value >> 8);
    f[6] = static_cast<std::uint8_t>(value);

    char buf[32];
    std::snprintf(buf, sizeof buf, "%02x %02x %02x %02x", f[3], f[4], f[5], f[6]);
    reply.normalised = buf;
    reply.addressText = std::to_string(address);

    f[0] = address;
    StoreCrc16Modbus(f.data(), kReplySize485);
    return reply;
}
