#pragma once
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

// Whole-file reads and writes of the settings file, on each system's file
// rules (file_io_<os>.cpp).

// Windows: opens the file for binary reading, its UTF-8 name passed wide and
// every sharing mode allowed (file_io_win32.cpp); null with errno set when
// it cannot.
std::FILE* OpenForReading(const std::string& path);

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

// A settings file is a small text: anything else given that name (a pipe, a
// device, /dev/zero) is refused rather than read.
constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

// One read of a file: its text, or why there is none.
struct FileText {
    enum class Status { Read, Absent, Unreadable, NotRegular, TooLarge };
    Status status = Status::Absent;
    std::string text;               // when Read; else empty
    std::optional<FileStamp> stamp; // of the file read, when Read
    // When Absent: the folder's, whose time tells when the file went (an
    // editor may have renamed it away for a moment). Nothing where unknown.
    std::optional<FileStamp> folder;
    int error = 0; // errno when Unreadable
    std::size_t limit = kMaxSettingsFileBytes; // the size beyond which it is TooLarge
};
// `limit`: a recording may be larger than a settings file.
FileText ReadFileText(const std::string& path, std::size_t limit = kMaxSettingsFileBytes);
// One sentence on why `read` gives no text; empty when it was read or absent.
std::string RefusalSentence(const std::string& path, const FileText& read);

// Reads the whole file; nothing when it is absent, unreadable or refused
// (`absent`, if given, tells which).
std::optional<std::string> ReadWholeFile(const std::string& path, bool* absent = nullptr);

// Rewrites the file at `path` with what `edit` makes of its present text,
// the way a profile write does. The file is opened through the kernel (a
// link is followed by the kernel's rules; its target is updated, the link
// stays); `edit` sees the text as it is at the moment of writing and gives
// the new text, or nothing to leave the file alone. Owner, group and mode
// are kept; a new file gets 0666 less the umask. Where the folder allows,
// the text goes to a temporary file beside the target that then replaces it,
// so a crash or a full disk never leaves a torn file; where only the file is
// writable, it is rewritten in place (InPlaceText). A file changed between
// the read and the replace is read again and edited anew.
enum class EditOutcome { Written, Unchanged, Failed };
// `written`, when given, gets the stamp of the file as this write left it,
// taken from the written file itself (where the system tells it), so a
// reader can tell our own write from someone else's.
using FileEdit = std::function<std::optional<std::string>(const FileText& now)>;
EditOutcome EditWholeFile(const std::string& path, const FileEdit& edit, std::optional<FileStamp>* written = nullptr);

// Makes `content` the text of the file (EditWholeFile with a fixed text).
// False, with the file as it was, when it could not be written.
bool WriteWholeFile(const std::string& path, const std::string& content);

// What a rewrite in place writes over a file of `oldSize` bytes, in one
// write from its start: `content`, padded with blanks after its end to the
// old size when it is shorter. The file then never needs a truncate, which a
// run killed before it would have left with the old text's tail after the
// new one; the pad is a last line of blanks without a line ending, which a
// profile read drops (profile_file.h).
constexpr char kInPlacePad = ' ';
std::string InPlaceText(std::string content, std::size_t oldSize);
// The text without that pad: what two versions of a file are compared by.
std::string WithoutInPlacePad(const std::string& text);

// Nothing when the file is absent (a link is followed).
std::optional<FileStamp> StampOf(const std::string& path);
// True when the stamp's time lies far enough in the past that a later write
// would have to give the file another one.
bool IsSettled(const FileStamp& stamp);

// Removes the temporaries that runs killed mid-write left beside the file
// at `path` (those of processes that no longer run, and only our own).
void RemoveStaleTemporaries(const std::string& path);
