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
    // Sweeps beside the path in force at the first access, so UseSettingsFile must come before any
    // read or save.
    std::call_once(once, [] { RemoveStaleTemporaries(SettingsFilePath()); });
}

// One memory per file (the working folder may change between accesses).
std::mutex g_memoryMutex;
// The settings file as our last save left it (under g_memoryMutex).
std::optional<FileStamp> g_ownWrite;
// The caller holds g_memoryMutex. The reference stays good after later insertions, since a
// std::map does not move its elements.
KeyMemory& MemoryOf(const std::string& path)
{
    static std::map<std::string, KeyMemory> memories;
    std::error_code ec;
    // The absolute path is the key: "conn.ini" opened from two working folders gets two memories.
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

std::string SettingsFileWarning()
{
    return SettingsFileWarning(ReadFileText(SettingsFilePath()));
}

std::string SettingsFileWarning(const FileText& read)
{
    const auto line = ProfileText(read.text).SecondHeaderLine(kSettingsSection);
    if (!line)
        return {};
    return SettingsFilePath() + " line " + std::to_string(*line) + " starts a second [" + kSettingsSection
         + "] section: its keys are not read, and saves go to the first";
}

std::string ReadSetting(const std::string& key)
{
    // front() is valid because TakeSettings returns one value per key asked for, even when the key
    // is absent.
    return ReadSettings({key}).front();
}

std::vector<std::string> ReadSettings(const std::vector<std::string>& keys)
{
    std::vector<std::string> values;
    for (StoredSetting& stored : TakeSettings(ReadSettingsFile(), keys))
        values.push_back(std::move(stored.text));
    return values;
}

FileText ReadSettingsFile()
{
    RemoveStaleTemporariesOnce();
    return ReadFileText(SettingsFilePath());
}

std::vector<StoredSetting> TakeSettings(const FileText& read, const std::vector<std::string>& keys)
{
    const ProfileText profile(read.text);
    std::vector<StoredSetting> values;
    const std::lock_guard<std::mutex> lock(g_memoryMutex);
    KeyMemory& memory = MemoryOf(SettingsFilePath());
    for (const std::string& key : keys) {
        const std::optional<std::string> stored = profile.Get(kSettingsSection, key);
        // The memory gets the uncut text, and as an optional, so an absent key differs from an
        // empty one. Cutting first would make a long text look changed.
        StoredSetting value {stored.value_or(std::string()), memory.Loaded(key, stored, read)};
        // Counts bytes: a 120-byte text keeps its first 99.
        if (value.text.size() > kSettingMaxChars)
            value.text.resize(kSettingMaxChars);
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
    return SaveSettingsNow(entries) != SaveOutcome::Failed;
}

bool IsOwnSettingsWrite(const FileStamp& stamp)
{
    std::lock_guard<std::mutex> lock(g_memoryMutex);
    return g_ownWrite && *g_ownWrite == stamp;
}

SaveOutcome SaveSettingsNow(const ProfileEntries& entries, bool newest)
{
    RemoveStaleTemporariesOnce();
    std::lock_guard<std::mutex> lock(g_memoryMutex);
    KeyMemory& memory = MemoryOf(SettingsFilePath());
    const ProfileEntries changes = memory.Changes(entries);
    if (changes.empty())
        return SaveOutcome::Saved; // the file was told all of it before
    bool putOff = false;
    std::optional<FileStamp> written;
    const bool ok = EditProfile(
        SettingsFilePath(),
        [&](ProfileText& text, const FileText& now) {
            const KeyMemory::Applied applied =
                memory.Apply(changes, newest ? entries : ProfileEntries(), kSettingsSection, text, now);
            putOff = applied == KeyMemory::Applied::PutOff;
            return applied == KeyMemory::Applied::Changed;
        },
        &written);
    if (!ok)
        return SaveOutcome::Failed;
    if (written)
        g_ownWrite = written;
    memory.Commit();
    return putOff ? SaveOutcome::PutOff : SaveOutcome::Saved;
}

SaveOutcome SaveWaitingSettings()
{
    // With no entries of its own, this writes only what the memory still returns as changes.
    return SaveSettingsNow({});
}

bool HasWaitingSettings()
{
    std::lock_guard<std::mutex> lock(g_memoryMutex);
    return MemoryOf(SettingsFilePath()).HasWaiting();
}
