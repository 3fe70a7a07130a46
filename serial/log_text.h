#pragma once
#include <cstdint>
#include <ctime>
#include <string>

// "%02d:%02d:%02d" of the local time of day now.
std::string GetTimeStamp();
// The same for a given moment; a failed conversion prints -1 in every field.
std::string FormatTimeStamp(std::time_t when);

// Each byte as "%.2x" followed by one space; empty for no bytes.
std::string FormatHexText(const std::uint8_t* data, std::uint32_t count);
