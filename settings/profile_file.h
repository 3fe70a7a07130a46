#pragma once
#include "settings/file_io.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The text of a Windows-style profile (INI) file, kept line by line so that a
// write changes only the line of its key: other sections, keys, comments and
// blank lines stay as they are. Section and key names match
// case-insensitively; blanks around names and values are ignored on read.
// Blanks after the last line ending (the pad of a rewrite in place) are not
// part of the text.
class ProfileText {
public:
    explicit ProfileText(const std::string& content);

    // The value of the first `key` in the first `section`, or nothing.
    std::optional<std::string> Get(const std::string& section, const std::string& key) const;

    // Rewrites an existing key in place, or appends a new key at the end of
    // its section, creating the section at the end of the text if needed.
    // False when the text already read exactly so.
    bool Set(const std::string& section, const std::string& key, const std::string& value);

    // The whole text, with the line ending the file used (LF for a new file)
    // and its byte-order mark if it had one.
    std::string Serialize() const;

    // The line number (from 1) of the section's second header, if it has one:
    // only the first is read and written.
    std::optional<std::size_t> SecondHeaderLine(const std::string& section) const;

private:
    struct Location {
        std::size_t sectionEnd = 0;          // one past the section's last non-blank line
        std::optional<std::size_t> keyLine;  // line of the key, if present
    };
    std::optional<Location> Find(const std::string& section, const std::string& key) const;

    struct Line {
        std::string text; // as in the file, without its line ending
        enum class Kind { Other, Section, Key } kind = Kind::Other;
        std::string name; // section or key name, trimmed and lower-case
    };
    static Line Classify(std::string text);

    static inline const std::string kByteOrderMark = "\xEF\xBB\xBF"; // UTF-8, as Notepad writes it
    std::vector<Line> m_lines;
    std::string m_eol = "\n";
    bool m_byteOrderMark = false;
};

using ProfileEntries = std::vector<std::pair<std::string, std::string>>;

// Empty text when the file, the section or the key is absent.
std::string ReadProfileString(const std::string& path, const std::string& section,
                              const std::string& key);

// Edits the profile file as it is at the moment of writing: `edit` changes
// the text and says whether it did (nothing is written when not). False
// when the file could not be read or written.
using ProfileEdit = std::function<bool(ProfileText& text, const FileText& now)>;
bool EditProfile(const std::string& path, const ProfileEdit& edit, std::optional<FileStamp>* written = nullptr);

// Writes the entries in order, as that many single writes would, with one
// file replace. Returns false when the file could not be written.
bool WriteProfileStrings(const std::string& path, const std::string& section,
                         const ProfileEntries& entries);
