#pragma once
#include "settings/file_io.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// conn.ini is the window-free program's panel: a change that another program
// or a person makes to the file is taken into the fields before the next
// reply. Changes are told by the file's identity, size and modification
// time, so an unchanged file costs one look at its metadata per reply. Our
// own saves count as changes too: loading the file again after one takes
// in whatever others wrote beside it; but once read, a file as our own save
// left it is read again only every 100 ms while its time settles (the
// program's own normalising saves at start made it read the file at every
// reply).
//
// A file may be caught half-way through someone's save: emptied, partly
// written, or renamed away for a moment. A reading made within 2 s of the
// file's last change is taken only when it looks whole: not shorter than
// the reading last taken, ending with a line end, and holding every stored
// field that reading held; a missing file only once its folder has not
// changed for 2 s. Until then the fields keep the last reading taken.
class SettingsWatch {
public:
    // The reading loaded at start: later ones are judged against it.
    void Took(const FileText& read);
    // The file as it is now when it changed since the last reading taken and
    // can be taken (it is then the last one taken); else nothing.
    std::optional<FileText> Look();

private:
    bool Whole(const FileText& read) const;

    std::optional<FileStamp> m_stamp; // of the reading taken; nothing when there was no file
    std::chrono::steady_clock::time_point m_readAt; // the last reading made
    bool m_settled = false;           // that reading was settled
    std::size_t m_size = 0;
    std::vector<std::string> m_fields; // stored fields it held
};

// One sentence on what is wrong with the settings file at `path`, or nothing
// when it can be used (an absent file is usable: everything is empty).
std::optional<std::string> CheckSettingsFile(const std::string& path);
