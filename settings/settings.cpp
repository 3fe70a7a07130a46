#include "settings/settings.h"

#include "settings/file_io.h"

#include <mutex>

namespace {

std::string& SettingsPath()
{
    static std::string path = kSettingsFile;
    return path;
}

void RemoveStaleTemporariesOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { RemoveStaleTemporaries(SettingsFilePath()); });
}

} // namespace

const std::string& SettingsFilePath()
{
    return SettingsPath();
}

void UseSettingsFile(std::string path)
{
    SettingsPath() = std::move(path);
}

std::string ReadSetting(const std::string& key)
{
    RemoveStaleTemporariesOnce();
    std::string value = ReadProfileString(SettingsFilePath(), kSettingsSection, key);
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
    return WriteProfileStrings(SettingsFilePath(), kSettingsSection, entries);
}
