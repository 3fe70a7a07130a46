#pragma once
#include "settings/profile_file.h"

#include <map>
#include <optional>
#include <string>

// What this process knows of the settings file, so that a save changes only
// what it must and never what others wrote. Per key: the text last asked to
// store (`given`), the text the file held when we last read or wrote it
// (`seen`, nothing for no key), and whether the given text still waits for
// the file (a save put off); for the file: the text we last read or wrote.
class KeyMemory {
public:
    // A key's text as read from the file (the caller now shows it); nothing
    // when the file has no such key, which the next save then adds. True when
    // it is news to the caller: another text than we last read or wrote, or
    // someone's text kept over ours. A save still waiting keeps its text
    // unless the key is news (the later edit wins). A read of a file that
    // someone has just changed may have caught it half written: it is never
    // taken as the text a later save may build on.
    bool Loaded(const std::string& key, const std::optional<std::string>& value, const FileText& read);

    // The entries whose text differs from what was last given for the key,
    // after the keys whose save is still waiting: the only ones a save writes.
    ProfileEntries Changes(const ProfileEntries& entries) const;
    bool HasWaiting() const;

    // Applies `changes` to `text`, the file as it is at the moment of writing
    // (`now`). A key the file changed since we saw it keeps the file's text,
    // unless it is one of `newest` (a set's): newer than anything the file
    // holds now. Nothing is applied to a file found changed by someone else
    // and not yet settled (it may be half-written), nor to one found gone
    // from a folder changed lately (it may be back in a moment): PutOff; the
    // changes then wait for the next save.
    enum class Applied { Changed, Unchanged, PutOff };
    Applied Apply(const ProfileEntries& changes, const ProfileEntries& newest, const std::string& section,
                  ProfileText& text, const FileText& now);
    // After the file was written, or needed no write, or the save was put
    // off: remembers the outcome of the last Apply.
    void Commit();

private:
    struct Key {
        std::string name; // as the caller spells it
        std::string given;
        std::optional<std::string> seen;
        bool waiting = false; // `given` is not in the file yet
        bool unread = false;  // the file keeps their text over `given`
    };
    struct Outcome {
        std::map<std::string, Key> keys;
        std::optional<std::string> fileText;
    };
    std::map<std::string, Key> m_keys; // by lower-case name
    std::optional<std::string> m_fileText;
    Outcome m_pending;
};
