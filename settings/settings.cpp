#include "settings/settings.h"

#include "settings/file_io.h"
#include "settings/key_memory.h"

#include <filesystem>
#include <map>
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

// One memory per file (the working folder may change between accesses).
std::mutex g_memoryMutex;
KeyMemory& MemoryOf(const std::string& path)
{
    static std::map<std::string, KeyMemory> memories;
    std::error_code ec;
    return memories[std::filesystem::absolute(std::filesystem::u8path(path), ec).u8string()];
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

std::string SettingsFileRefusal()
{
    return RefusalSentence(SettingsFilePath(), ReadFileText(SettingsFilePath()));
}

std::string ReadSetting(const std::string& key)
{
    return ReadSettings({key}).front();
}

std::vector<std::string> ReadSettings(const std::vector<std::string>& keys)
{
    RemoveStaleTemporariesOnce();
    const FileText read = ReadFileText(SettingsFilePath());
    const ProfileText profile(read.text);
    std::vector<std::string> values;
    for (const std::string& key : keys) {
        const std::optional<std::string> stored = profile.Get(kSettingsSection, key);
        {
            std::lock_guard<std::mutex> lock(g_memoryMutex);
            MemoryOf(SettingsFilePath()).Loaded(key, stored, read);
        }
        std::string value = stored.value_or(std::string());
        if (value.size() > kSettingMaxChars)
            value.resize(kSettingMaxChars);
        values.push_back(std::move(value));
    }
    return values;
}

bool WriteSetting(const std::string& key, const std::string& value)
{
    return WriteSettings({{key, value}});
}

bool WriteSettings(const ProfileEntries& entries)
{
    RemoveStaleTemporariesOnce();
    std::lock_guard<std::mutex> lock(g_memoryMutex);
    KeyMemory& memory = MemoryOf(SettingsFilePath());
    const ProfileEntries changes = memory.Changes(entries);
    if (changes.empty())
        return true; // the file was told all of it before
    const bool ok = EditProfile(SettingsFilePath(), [&](ProfileText& text, const FileText& now) {
        return memory.Apply(changes, kSettingsSection, text, now);
    });
    if (ok)
        memory.Commit();
    return ok;
}
