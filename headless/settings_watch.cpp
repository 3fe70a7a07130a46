#include "headless/settings_watch.h"

#include "settings/file_io.h"
#include "settings/settings.h"
#include "settings/temp_file_name.h"

#include <filesystem>

void SettingsWatch::Remember()
{
    m_last = StampOf(SettingsFilePath());
}

bool SettingsWatch::Changed() const
{
    // Within the file system's tick a new version may share the stamp: the
    // file is then taken as changed (loading it again costs a read).
    const auto now = StampOf(SettingsFilePath());
    return now != m_last || (now && !IsSettled(*now));
}

namespace {

bool IsBlankOrComment(const std::string& line)
{
    const std::size_t first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == ';' || line[first] == '#';
}

bool IsSectionOrKey(const std::string& line)
{
    const std::size_t first = line.find_first_not_of(" \t");
    return line[first] == '[' || line.find('=') != std::string::npos;
}

} // namespace

std::optional<std::string> CheckSettingsFile(const std::string& path)
{
    const FileText read = ReadFileText(path);
    if (read.status == FileText::Status::Absent) {
        // Absent is usable (all empty), unless no file could ever be made there.
        const std::string folder = SplitPath(path, "/\\").folder;
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::u8path(folder), ec))
            return "the folder of " + path + " does not exist";
        return std::nullopt;
    }
    if (read.status != FileText::Status::Read)
        return RefusalSentence(path, read);
    const std::string& content = read.text;
    std::size_t start = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; // a byte-order mark
    for (int number = 1; start < content.size(); ++number) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        const std::string line = content.substr(start, end - start);
        if (!IsBlankOrComment(line) && !IsSectionOrKey(line))
            return path + " line " + std::to_string(number) + " is neither a [section], a key=value nor a comment";
        start = end + 1;
    }
    return std::nullopt;
}
