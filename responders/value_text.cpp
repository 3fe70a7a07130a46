/*
 * Reads field texts leniently, values as hex and addresses as decimal. Reading ends at the first
 * character that does not fit, a text with no digits gives 0, and numbers too large are clamped to
 * the 32-bit range, not wrapped.
 */
#include "responders/value_text.h"

#include <cstdint>
#include <limits>

namespace {

constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();

bool IsAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::string FilterAlnum(const std::string& text)
{
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (IsAsciiAlnum(static_cast<unsigned char>(c)))
            kept += c;
    return kept;
}

std::int32_t ParseValueText(const std::string& text)
{
    // Filtering first joins what blanks or signs separate: "12 34" reads as 0x1234 and "-5" as 5,
    // so the result is never negative.
    const std::string digits = FilterAlnum(text);
    std::size_t pos = 0;
    // strtol skips "0x" only when a hex digit follows; otherwise it reads the
    // lone 0, which gives the same value.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')
        && HexDigitValue(digits[2]) >= 0)
        pos = 2;
    std::int64_t value = 0;
    for (; pos < digits.size(); ++pos) {
        const int d = HexDigitValue(digits[pos]);
        if (d < 0)
            break;
        // At most 2^31 is carried into each step, so the product stays far within 64 bits however
        // long the text is.
        value = value * 16 + d;
        if (value > kMax32)
            value = kMax32 + 1; // keeps accumulating bounded; clamped below
    }
    return static_cast<std::int32_t>(value > kMax32 ? kMax32 : value);
}

std::int32_t ParseAddressText(const std::string& text)
{
    // Unlike a value, the text is not filtered: " +7x" gives 7, but "0x10" gives 0 because reading
    // ends at the x.
    std::size_t pos = 0;
    while (pos < text.size() && IsCSpace(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    std::int64_t magnitude = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        magnitude = magnitude * 10 + (text[pos] - '0');
        // The cap is one past kMax32 so that a negative number can reach -2^31; a positive one is
        // clamped once more at the end.
        if (magnitude > kMax32 + 1)
            magnitude = kMax32 + 1;
    }
    if (negative)
        return static_cast<std::int32_t>(-magnitude); // -2^31 at the most
    return static_cast<std::int32_t>(magnitude > kMax32 ? kMax32 : magnitude);
}
