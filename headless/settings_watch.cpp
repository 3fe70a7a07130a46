#include "headless/settings_watch.h"

#include "settings/file_io.h"
#include "settings/settings.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

SettingsWatch::Stamp SettingsWatch::Current()
{
    std::error_code ec;
    const fs::path file = SettingsFilePath();
    Stamp s;
    const auto modified = fs::last_write_time(file, ec);
    if (ec)
        return s;
    s.exists = true;
    s.modified = modified.time_since_epoch().count();
    s.size = fs::file_size(file, ec);
    return s;
}

void SettingsWatch::Remember()
{
    m_last = Current();
}

bool SettingsWatch::Changed() const
{
    return !(Current() == m_last);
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
    bool absent = false;
    const auto content = ReadWholeFile(path, &absent);
    if (!content)
        return absent ? std::nullopt : std::optional<std::string>("cannot read " + path + ": " + std::strerror(errno));
    std::size_t start = 0;
    for (int number = 1; start < content->size(); ++number) {
        std::size_t end = content->find('\n', start);
        if (end == std::string::npos)
            end = content->size();
        const std::string line = content->substr(start, end - start);
        if (!IsBlankOrComment(line) && !IsSectionOrKey(line))
            return path + " line " + std::to_string(number) + " is neither a [section], a key=value nor a comment";
        start = end + 1;
    }
    return std::nullopt;
}
