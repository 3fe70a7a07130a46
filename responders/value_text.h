#pragma once
#include <cstdint>
#include <string>

// The operator's field texts are raw 8-bit text. These rules turn them into
// numbers exactly as the C library's strtol would on a 32-bit `long`, so the
// frames are the same on every platform (strtol itself saturates at 64 bits
// on Linux).

// Keeps only ASCII letters and digits, in order; every other byte (signs,
// blanks, bytes from 0x80 up, so whole UTF-8 characters) is dropped.
std::string FilterAlnum(const std::string& text);

// The value rule: FilterAlnum, then a base-16 parse (optional 0x/0X prefix,
// stops at the first non-hex character, no digit gives 0), saturating at
// 0x7FFFFFFF. Never negative.
std::int32_t ParseValueText(const std::string& text);

// The address rule: a base-10 parse (leading white space, one optional sign,
// stops at the first non-digit, no digit gives 0), saturating at the 32-bit
// limits.
std::int32_t ParseAddressText(const std::string& text);
