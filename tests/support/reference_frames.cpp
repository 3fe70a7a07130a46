/*
 * Builds the expected Modbus polls and replies from stored texts. A text is cut and trimmed by
 * RefStoredText, turned into a number by RefValue or RefAddress, laid out high byte first in a
 * frame, and closed by RefWithCrc. The functions share no mutable state, so they can be called in
 * any order. Malformed text gives a number, often 0, and no error.
 */
#include "tests/support/reference_frames.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

// Needed where `long` has 64 bits: "ffffffffff" parses there as 1099511627775 and must come out as
// 2147483647.
long long Saturate32(long long v)
{
    const long long lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    return v < lo ? lo : (v > hi ? hi : v);
}

// The device words after the value that the backend expects: registers 3 to
// 14 of the 485 reply.
const std::uint8_t kFixedWords485[24] = {0x00, 0x00, 0x45, 0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFF,
                                         0x00, 0x00, 0xC8, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x00, 0x00};

} // namespace

std::uint16_t RefCrc16(const std::uint8_t* data, std::size_t count, std::uint16_t crc)
{
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        // Bits leave at the low end, so the polynomial is the reflected form of 0x8005. There is
        // no final inversion, which lets a result be passed back in as `crc`.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

Bytes RefWithCrc(Bytes frame)
{
    const std::uint16_t crc = RefCrc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

std::int32_t RefValue(const std::string& text)
{
    // Signs and blanks vanish before parsing: "-5" gives 5 and "12 34" gives 0x1234. The x of
    // "0x1A" stays and strtol takes it as a prefix, giving 26; "zz" has no hex digit and gives 0.
    std::string kept;
    for (char c : text)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            kept += c;
    return static_cast<std::int32_t>(Saturate32(std::strtol(kept.c_str(), nullptr, 16)));
}

std::int32_t RefAddress(const std::string& text)
{
    return static_cast<std::int32_t>(Saturate32(std::strtol(text.c_str(), nullptr, 10)));
}

std::string RefStoredText(const std::string& raw)
{
    std::string text = raw.substr(0, raw.find('\0'));
    const char* blanks = " \t\r";
    const std::size_t first = text.find_first_not_of(blanks);
    // For "  12  " first is 2 and the last kept index 3, so the length is 2. Trimming comes before
    // the cut to 99, so leading blanks use up none of it.
    text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(blanks) + 1 - first);
    return text.substr(0, 99);
}

Bytes RefReply232(const RefChannelTexts& texts)
{
    // 0x20 is the byte count: 16 registers of 2 bytes.
    Bytes frame = {0x01, 0x03, 0x20};
    for (const std::string& text : texts) {
        const auto v = static_cast<std::uint32_t>(RefValue(text));
        // The casts drop the upper half: 0x10000 is sent as 00 00.
        frame.push_back(static_cast<std::uint8_t>(v >> 8));
        frame.push_back(static_cast<std::uint8_t>(v));
    }
    return RefWithCrc(frame);
}

std::optional<Bytes> RefReply485(std::uint8_t address, const RefSlots& slots)
{
    for (const RefSlot& slot : slots) {
        // Compared as full 32-bit numbers, so a slot with address "300" matches no poll instead of
        // wrapping to 44. The first match returns, which hides later slots with the same address.
        if (RefAddress(slot.address) != address)
            continue;
        const auto v = static_cast<std::uint32_t>(RefValue(slot.value));
        // 0x1C is 28 bytes: 4 of the value and the 24 fixed ones.
        Bytes frame = {address, 0x03, 0x1C, static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                       static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        frame.insert(frame.end(), std::begin(kFixedWords485), std::end(kFixedWords485));
        return RefWithCrc(frame);
    }
    return std::nullopt;
}

Bytes RefPoll232()
{
    return RefWithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x10});
}

Bytes RefPoll485(std::uint8_t address)
{
    return RefWithCrc({address, 0x03, 0x00, 0x00, 0x00, 0x0E});
}
