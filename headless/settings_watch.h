#pragma once
#include "settings/file_io.h"

#include <optional>
#include <string>

// conn.ini is the window-free program's panel: a change that another program
// or a person makes to the file is taken into the fields before the next
// reply; a change Palisor made itself is not a change. Changes are told by
// the file's identity, size and modification time, so an unchanged file
// costs one look at its metadata per reply; while that time is within the
// file system's tick, the text itself is compared.
class SettingsWatch {
public:
    // Remembers the file as it is now (after loading it, or after our writes).
    void Remember();
    // True when the file differs from what was remembered.
    bool Changed() const;

private:
    std::optional<FileStamp> m_last;
    std::optional<std::string> m_text; // kept while the stamp is not settled
};

// One sentence on what is wrong with the settings file at `path`, or nothing
// when it can be used (an absent file is usable: everything is empty).
std::optional<std::string> CheckSettingsFile(const std::string& path);
