#include "headless/settings_watch.h"

#include "settings/file_io.h"
#include "settings/settings.h"

#include <cerrno>
#include <cstring>

void SettingsWatch::Remember()
{
    m_last = StampOf(SettingsFilePath());
    m_text.reset();
    if (m_last && !IsSettled(*m_last))
        m_text = ReadWholeFile(SettingsFilePath());
}

bool SettingsWatch::Changed() const
{
    const auto now = StampOf(SettingsFilePath());
    if (now != m_last)
        return true;
    return now && !IsSettled(*now) && ReadWholeFile(SettingsFilePath()) != m_text;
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
