#pragma once
#include "settings/profile_file.h"

#include <string>
#include <vector>

// The tool's settings: section "Config" of conn.ini in the working directory
// at the time of each access. Every read reads the file. A write writes only
// the keys whose text differs from what was last read or written for them,
// against the file as it is then, and never over a key someone else changed
// since (see key_memory.h). The first access of a run removes the
// temporaries that killed runs left beside it.

// The stored text, cut to 99 characters; empty when absent.
std::string ReadSetting(const std::string& key);
// The same for several keys, from one read of the file.
std::vector<std::string> ReadSettings(const std::vector<std::string>& keys);

// One read of the settings file, to take keys from (TakeSettings).
FileText ReadSettingsFile();
// A stored text (as ReadSetting gives it) and whether it is news: another
// text than this process last read or wrote for the key, or someone's text
// kept over ours by a save.
struct StoredSetting {
    std::string text;
    bool news = false;
};
// The keys' texts in `read`, now what the file is known to hold.
std::vector<StoredSetting> TakeSettings(const FileText& read, const std::vector<std::string>& keys);

// One sentence when the settings file is there but cannot be used (not a
// regular file, too large, unreadable): it then reads as empty and is never
// written. Empty when all is well.
std::string SettingsFileRefusal();

// One sentence when the settings file (or that reading of it) has a second
// [Config] section, which is not read (saves go to the first): the operator
// is told once. Empty otherwise.
std::string SettingsFileWarning();
std::string SettingsFileWarning(const FileText& read);

// Writes one key. False when the file could not be written (read-only,
// unwritable folder, full disk): the tool keeps working with the values in
// its fields, and the caller tells the operator.
bool WriteSetting(const std::string& key, const std::string& value);

// Writes several keys with one file write; same order and texts as
// separate WriteSetting calls would give. True when saved or put off.
bool WriteSettings(const ProfileEntries& entries);

// How a save went. Put off: the file was found changed by someone else and
// not yet settled (they may be half-way through writing it); its texts wait
// and go with the next save (SaveWaitingSettings), unless the file brings
// another text for a key first (the later edit wins). `newest`: the entries
// are newer than anything the file holds now (a set), so they go over a key
// someone changed since we read it.
enum class SaveOutcome { Saved, PutOff, Failed };
SaveOutcome SaveSettingsNow(const ProfileEntries& entries, bool newest = false);
// Whether the settings file has the stamp our last save left it with: then
// nobody else has written it since, whatever its age.
bool IsOwnSettingsWrite(const FileStamp& stamp);
// Makes the saves that were put off.
SaveOutcome SaveWaitingSettings();
bool HasWaitingSettings();

constexpr const char* kSettingsFile = "conn.ini";
constexpr const char* kSettingsSection = "Config";

// The settings file every access uses: kSettingsFile in the working folder,
// unless a program was told another at start (before any other thread runs).
const std::string& SettingsFilePath();
void UseSettingsFile(std::string path);
constexpr std::size_t kSettingMaxChars = 99;
