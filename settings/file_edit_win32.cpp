// The settings file's read and edit on Windows, over the write of
// file_io_win32.cpp: the text is read with the C library, size-bounded, and
// the edit's text is written the way WriteWholeFile writes.
#include "settings/file_io.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

FileText ReadFileText(const std::string& path, std::size_t limit)
{
    FileText read;
    read.limit = limit;
    std::error_code ec;
    const auto status = std::filesystem::status(std::filesystem::u8path(path), ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        read.status = FileText::Status::NotRegular;
        return read;
    }
    read.stamp = StampOf(path);
    std::FILE* f = OpenForReading(path);
    if (!f) {
        read.status = errno == ENOENT ? FileText::Status::Absent : FileText::Status::Unreadable;
        read.error = errno;
        return read;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && read.text.size() <= limit)
        read.text.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    read.status = failed ? FileText::Status::Unreadable
                : read.text.size() > limit ? FileText::Status::TooLarge
                                                           : FileText::Status::Read;
    read.error = failed ? EIO : 0;
    if (read.status != FileText::Status::Read)
        read.text.clear();
    return read;
}

// Windows gives no stamp of our own write here (`written` stays empty): a
// reader then takes every change as someone else's, as before.
EditOutcome EditWholeFile(const std::string& path, const FileEdit& edit, std::optional<FileStamp>*)
{
    const FileText now = ReadFileText(path);
    if (now.status != FileText::Status::Read && now.status != FileText::Status::Absent)
        return EditOutcome::Failed; // never replace a file we could not read
    const auto next = edit(now);
    if (!next)
        return EditOutcome::Unchanged;
    return WriteWholeFile(path, *next) ? EditOutcome::Written : EditOutcome::Failed;
}
