#include "headless/settings_watch.h"

#include "settings/file_io.h"
#include "settings/profile_file.h"
#include "settings/settings.h"
#include "settings/stored_fields.h"
#include "settings/temp_file_name.h"

#include <filesystem>

namespace {

std::vector<std::string> FieldsIn(const FileText& read)
{
    const ProfileText text(read.text);
    std::vector<std::string> fields;
    for (const StoredField& field : StoredFieldTable())
        if (text.Get(kSettingsSection, field.key))
            fields.push_back(field.key);
    return fields;
}

} // namespace

void SettingsWatch::Took(const FileText& read)
{
    m_stamp = read.stamp;
    // A reading without a stamp counts as settled, so while there is still no stamp to see, Look
    // returns without reading.
    m_settled = !read.stamp || IsSettled(*read.stamp);
    m_size = read.text.size();
    m_fields = FieldsIn(read);
}

bool SettingsWatch::Whole(const FileText& read) const
{
    const std::string text = WithoutInPlacePad(read.text);
    // The size is compared with the pad included, because m_size was measured that way; only the
    // line-end test uses the text without it. A real edit from 400 to 380 bytes fails here too,
    // and is taken once the file has settled.
    if (read.text.size() < m_size || text.empty() || text.back() != '\n')
        return false;
    const ProfileText profile(text);
    for (const std::string& key : m_fields)
        if (!profile.Get(kSettingsSection, key))
            return false;
    return true;
}

std::optional<FileText> SettingsWatch::Look()
{
    // Within the file system's tick a new version may share the stamp: a
    // reading taken before the file settled is looked at again.
    // A stamp our own save left, once taken, is looked at again only every
    // 100 ms while it settles: someone else's write gives the file another
    // stamp, unless it came in place, of the same length, within the file
    // system's tick, which that look still catches.
    const auto stamp = StampOf(SettingsFilePath());
    const auto now = std::chrono::steady_clock::now();
    if (stamp == m_stamp
        && (m_settled || (stamp && IsOwnSettingsWrite(*stamp) && now - m_readAt < std::chrono::milliseconds(100))))
        return std::nullopt;
    m_readAt = now;
    FileText read = ReadSettingsFile();
    if (read.status == FileText::Status::Absent) {
        if (read.folder && !IsSettled(*read.folder))
            return std::nullopt;
    } else if (read.status != FileText::Status::Read) {
        return std::nullopt; // what cannot be read now changes no field
    } else if (!IsSettled(*read.stamp) && !Whole(read)) {
        return std::nullopt;
    }
    Took(read);
    return read;
}

namespace {

bool IsBlankOrComment(const std::string& line)
{
    // Lines are cut at the line feed alone, so an empty CR LF line arrives here as a single
    // carriage return and has to count as blank.
    const std::size_t first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == ';' || line[first] == '#';
}

bool IsSectionOrKey(const std::string& line)
{
    // Needs a line with something other than blanks in it, or the index below is out of range; the
    // caller asks IsBlankOrComment first.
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
