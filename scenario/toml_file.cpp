#include "scenario/toml_file.h"

#include "settings/file_io.h"

#include <cerrno>
#include <cstring>

std::optional<std::string> ReadTomlFile(const std::string& path, const std::string& what, const std::string& kind,
                                        std::string& error)
{
    // Its kind and size are looked at before a byte is read: a FIFO or a
    // device would never end.
    const FileText file = ReadFileText(path);
    if (file.status == FileText::Status::Absent || file.status == FileText::Status::Unreadable) {
        error = "cannot read " + what + " " + path + ": " +
                std::strerror(file.status == FileText::Status::Absent ? ENOENT : file.error);
        return std::nullopt;
    }
    if (file.status != FileText::Status::Read) {
        error = RefusalSentence(path, file) + ": not " + kind;
        return std::nullopt;
    }
    return file.text;
}
