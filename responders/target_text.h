#pragma once
#include <optional>
#include <string>

// What test scripts, scenario files and the fault dialogs write alike.

// A whole number in decimal digits only (no sign, no blanks, leading zeros
// allowed) within [least, most], 0 <= least <= most.
std::optional<long> WholeNumber(const std::string& text, long least, long most);

// "485:ADDR", ADDR 0-255: the address.
std::optional<int> Address485(const std::string& text);
