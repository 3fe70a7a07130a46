#include "settings/settings.h"

#include "settings/file_io.h"

#include <mutex>

namespace {

void RemoveStaleTemporariesOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { RemoveStaleTemporaries(kSettingsFile); });
}

} // namespace

std::string ReadSetting(const std::string& key)
{
    RemoveStaleTemporariesOnce();
    std::string value = ReadProfileString(kSettingsFile, kSettingsSection, key);
    if (value.size() > kSettingMaxChars)
        value.resize(kSettingMaxChars);
    return value;
}

bool WriteSetting(const std::string& key, const std::string& value)
{
    return WriteSettings({{key, value}});
}

bool WriteSettings(const ProfileEntries& entries)
{
    RemoveStaleTemporariesOnce();
    return WriteProfileStrings(kSettingsFile, kSettingsSection, entries);
}
