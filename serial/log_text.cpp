/*
 * Formats times of day and byte dumps as text for the log.
 */
#include "serial/log_text.h"

#include "serial/local_time.h"

#include <cstdio>

std::string FormatTimeStamp(std::time_t when)
{
    std::tm local {};
    int hour = -1, minute = -1, second = -1;
    if (LocalTime(when, local)) {
        hour = local.tm_hour;
        minute = local.tm_min;
        second = local.tm_sec;
    }
    char buf[30] = {};
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hour, minute, second);
    return buf;
}

std::string GetTimeStamp()
{
    return FormatTimeStamp(std::time(nullptr));
}

std::string FormatHexText(const std::uint8_t* data, std::uint32_t count)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    // Two digits and a space per byte: 4 bytes reserve 12 characters, so appending does not
    // reallocate.
    text.reserve(3u * count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // High half first: 0x3F becomes "3f ".
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
        text += ' ';
    }
    return text;
}
