#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The replies a backend must see, worked out from the stored texts by the
// rules as the README and the field rules state them, with nothing of the
// responders' code: the soak, the drills and the fuzz targets check the
// program against this, so a fault shared by both cannot hide.

using Bytes = std::vector<std::uint8_t>;

// CRC-16/MODBUS, bit by bit; `crc` carries on from earlier bytes.
std::uint16_t RefCrc16(const std::uint8_t* data, std::size_t count, std::uint16_t crc = 0xFFFF);
// `frame` with its CRC appended, low byte first.
Bytes RefWithCrc(Bytes frame);

// The value rule: ASCII letters and digits kept, then the C library's
// strtol in base 16, saturated as a 32-bit `long` would.
std::int32_t RefValue(const std::string& text);
// The address rule: strtol in base 10, saturated to 32 bits.
std::int32_t RefAddress(const std::string& text);

// A text as a profile read returns it: up to the first NUL, blanks around it
// gone, at most 99 characters.
std::string RefStoredText(const std::string& raw);

struct RefSlot {
    std::string address;
    std::string value;
};
using RefChannelTexts = std::array<std::string, 16>;
using RefSlots = std::array<RefSlot, 6>;

// 01 03 20, the sixteen registers (the low 16 bits of each value), CRC.
Bytes RefReply232(const RefChannelTexts& texts);
// The reply of the first slot whose address is `address`, or nothing.
std::optional<Bytes> RefReply485(std::uint8_t address, const RefSlots& slots);

// One poll of each shape, as a backend sends it.
Bytes RefPoll232();
Bytes RefPoll485(std::uint8_t address);
