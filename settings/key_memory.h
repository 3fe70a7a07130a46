#pragma once
#include "settings/profile_file.h"

#include <map>
#include <optional>
#include <string>

// What this process knows of the settings file, so that a save changes only
// what it must and never what others wrote. Per key: the text last asked to
// store (`given`) and the text the file held when we last read or wrote it
// (`seen`); for the file: the text we last read or wrote.
class KeyMemory {
public:
    // A key's text as read from the file (the caller now shows it); nothing
    // when the file has no such key, which the next save then adds. A read
    // of a file that someone has just changed may have caught it half
    // written: it is never taken as the text a later save may build on.
    void Loaded(const std::string& key, const std::optional<std::string>& value, const FileText& read);

    // The entries whose text differs from what was last given for the key:
    // the only ones a save writes.
    ProfileEntries Changes(const ProfileEntries& entries) const;

    // Applies `changes` to `text`, the file as it is at the moment of writing
    // (`now`). A key the file changed since we saw it keeps the file's text.
    // Nothing is applied to a file found changed by someone else and not yet
    // settled: it may be half-written. True when `text` changed.
    bool Apply(const ProfileEntries& changes, const std::string& section, ProfileText& text, const FileText& now);
    // After the file was written (or needed no write): remembers the outcome of
    // the last Apply.
    void Commit();

private:
    struct Key {
        std::string given, seen;
    };
    struct Outcome {
        std::map<std::string, Key> keys;
        std::optional<std::string> fileText;
    };
    std::map<std::string, Key> m_keys; // by lower-case name
    std::optional<std::string> m_fileText;
    Outcome m_pending;
};
