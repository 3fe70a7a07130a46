#pragma once
#include "settings/profile_file.h"

#include <string>

// The tool's settings: section "Config" of conn.ini in the working directory
// at the time of each access. Nothing is cached; every call reads or
// replaces the file.

// The stored text, cut to 99 characters; empty when absent.
std::string ReadSetting(const std::string& key);

// Writes one key. A failure (unwritable folder, full disk) is silent: the
// tool keeps working with the values in its fields.
void WriteSetting(const std::string& key, const std::string& value);

// Writes several keys with one file replace; same order and texts as
// separate WriteSetting calls would give.
void WriteSettings(const ProfileEntries& entries);

constexpr const char* kSettingsFile = "conn.ini";
constexpr const char* kSettingsSection = "Config";
constexpr std::size_t kSettingMaxChars = 99;
