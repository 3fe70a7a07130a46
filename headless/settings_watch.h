#pragma once
#include <optional>
#include <string>

// conn.ini is the window-free program's panel: a change that another program
// or a person makes to the file is taken into the fields before the next
// reply; a change Palisor made itself is not a change. Changes are told by
// the file's size and modification time, so an unchanged file costs one
// look at its metadata per reply.
class SettingsWatch {
public:
    // Remembers the file as it is now (after loading it, or after our writes).
    void Remember();
    // True when the file differs from what was remembered.
    bool Changed() const;

private:
    struct Stamp {
        bool exists = false;
        unsigned long long size = 0;
        long long modified = 0; // in the file system's clock ticks
        bool operator==(const Stamp& o) const
        {
            return exists == o.exists && size == o.size && modified == o.modified;
        }
    };
    static Stamp Current();

    Stamp m_last;
};

// One sentence on what is wrong with the settings file at `path`, or nothing
// when it can be used (an absent file is usable: everything is empty).
std::optional<std::string> CheckSettingsFile(const std::string& path);
