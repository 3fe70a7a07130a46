#pragma once
#include "settings/file_io.h"

#include <optional>
#include <string>

// conn.ini is the window-free program's panel: a change that another program
// or a person makes to the file is taken into the fields before the next
// reply. Changes are told by the file's identity, size and modification
// time, so an unchanged file costs one look at its metadata per reply. Our
// own saves count as changes too: loading the file again after one takes
// in whatever others wrote beside it.
class SettingsWatch {
public:
    // Remembers the file as it is now, just before loading it: a change
    // made during the load is seen by the next look.
    void Remember();
    // True when the file differs from what was remembered.
    bool Changed() const;

private:
    std::optional<FileStamp> m_last;
};

// One sentence on what is wrong with the settings file at `path`, or nothing
// when it can be used (an absent file is usable: everything is empty).
std::optional<std::string> CheckSettingsFile(const std::string& path);
