#include "settings/settings.h"

std::string ReadSetting(const std::string& key)
{
    std::string value = ReadProfileString(kSettingsFile, kSettingsSection, key);
    if (value.size() > kSettingMaxChars)
        value.resize(kSettingMaxChars);
    return value;
}

void WriteSetting(const std::string& key, const std::string& value)
{
    WriteSettings({{key, value}});
}

void WriteSettings(const ProfileEntries& entries)
{
    (void)WriteProfileStrings(kSettingsFile, kSettingsSection, entries);
}
