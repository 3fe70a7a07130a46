#pragma once
#include <cstdio>
#include <optional>
#include <string>

// Whole-file reads and writes of the settings file. The read is portable; the
// write follows the platform's file rules (file_io_<os>.cpp).

// Opens the file for binary reading, its name taken as UTF-8 on every system
// (file_io_<os>.cpp); null with errno set when it cannot.
std::FILE* OpenForReading(const std::string& path);

// Reads the whole file; nothing when it is absent or unreadable (`absent`,
// if given, tells which).
std::optional<std::string> ReadWholeFile(const std::string& path, bool* absent = nullptr);

// Makes `content` the text of the file at `path` the way a profile write
// does: a file we may not write is not changed; a link is followed (its
// target is updated, the link stays); owner, group and mode are kept; a new
// file gets the default mode (0666 less the umask). Where the folder allows,
// the text goes to a temporary file beside the target that then replaces
// it, so a crash or a full disk never leaves a torn file; where only the file
// is writable, it is rewritten in place. False, with the file as it was, when
// it could not be written.
bool WriteWholeFile(const std::string& path, const std::string& content);

// What tells one version of a file from another without reading it: its
// identity, size and modification time. File systems keep that time in
// coarse ticks (several ms), so two versions written within one tick can
// share a stamp: only a settled stamp tells a file unchanged for sure.
struct FileStamp {
    unsigned long long device = 0, file = 0, size = 0;
    long long modifiedNs = 0; // since 1970-01-01 UTC
    bool operator==(const FileStamp& o) const
    {
        return device == o.device && file == o.file && size == o.size && modifiedNs == o.modifiedNs;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};
// Nothing when the file is absent (a link is followed).
std::optional<FileStamp> StampOf(const std::string& path);
// True when the stamp's time lies far enough in the past that a later write
// would have to give the file another one.
bool IsSettled(const FileStamp& stamp);

// Removes the temporaries that runs killed mid-write left beside the file
// at `path` (those of processes that no longer run).
void RemoveStaleTemporaries(const std::string& path);
