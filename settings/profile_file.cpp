#include "settings/profile_file.h"

#include "settings/file_io.h"

#include <string_view>

namespace {

std::string_view Trim(std::string_view s)
{
    // CR counts as a blank because the parser leaves it in the text of lines whose file does not
    // use CR LF.
    const char* blanks = " \t\r";
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Names match case-insensitively (ASCII, as the names are): `lower` is a
// stored lower-case name, `name` is compared without case.
bool SameName(const std::string& lower, std::string_view name)
{
    if (lower.size() != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = (name[i] >= 'A' && name[i] <= 'Z') ? char(name[i] - 'A' + 'a') : name[i];
        if (c != lower[i])
            return false;
    }
    return true;
}

std::string Lower(std::string_view view)
{
    std::string s(view);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

ProfileText::ProfileText(const std::string& content)
{
    std::size_t start = 0;
    if (content.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
        m_byteOrderMark = true;
        start = kByteOrderMark.size();
    }
    // The first line ending tells the file's; a CR before the LF belongs to
    // the ending only in a CR LF file, so that every other CR stays text and
    // the file reads back the same after a write.
    const std::size_t firstEnd = content.find('\n', start);
    // The test against start keeps a file that opens with a line ending from looking at the byte
    // before its text.
    if (firstEnd != std::string::npos && firstEnd > start && content[firstEnd - 1] == '\r')
        m_eol = "\r\n";
    // The pad of a rewrite in place (file_io.h): blanks after the last line
    // ending, with none of their own. Dropped, so the next write can shrink it.
    std::size_t size = content.size();
    const std::size_t lastEnd = content.find_last_not_of(kInPlacePad);
    // With "a=1", LF and three blanks, lastEnd is 3 and size becomes 4: one line. With "a=1" and
    // blanks but no line ending, the blanks stay part of the line. Blanks alone give no lines.
    if (lastEnd == std::string::npos || lastEnd < start)
        size = start;
    else if (content[lastEnd] == '\n')
        size = lastEnd + 1;
    while (start < size) {
        std::size_t end = content.find('\n', start);
        const bool ended = end != std::string::npos && end < size;
        if (!ended)
            end = size;
        std::string line = content.substr(start, end - start);
        if (ended && m_eol.size() == 2 && !line.empty() && line.back() == '\r')
            line.pop_back();
        m_lines.push_back(Classify(std::move(line)));
        start = end + 1;
    }
}

ProfileText::Line ProfileText::Classify(std::string text)
{
    Line line;
    const std::string_view trimmed = Trim(text);
    // The bracket is tested before the equals sign, so "[a=b]" is a header, not a key. "[ Main ]
    // x" gives the name "main"; without a closing bracket the rest of the line is the name.
    if (!trimmed.empty() && trimmed.front() == '[') {
        const std::size_t close = trimmed.find(']');
        line.kind = Line::Kind::Section;
        line.name = Lower(Trim(trimmed.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
    } else if (const std::size_t eq = text.find('='); eq != std::string::npos) {
        line.kind = Line::Kind::Key;
        line.name = Lower(Trim(std::string_view(text).substr(0, eq)));
    }
    // Moved only at the end, because trimmed is a view into text.
    line.text = std::move(text);
    return line;
}

// Only the first section of that name is searched, and in it the first line with the key wins. The
// loop still runs to the next header, as sectionEnd must follow the last line that is not blank:
// for "[a]", "x=1", "", "[b]" it is 2, so a new key lands before the blank line.
std::optional<ProfileText::Location> ProfileText::Find(const std::string& section,
                                                       const std::string& key) const
{
    std::size_t i = 0;
    while (i < m_lines.size()
           && !(m_lines[i].kind == Line::Kind::Section && SameName(m_lines[i].name, section)))
        ++i;
    if (i == m_lines.size())
        return std::nullopt;
    Location loc;
    loc.sectionEnd = ++i; // past the header
    for (; i < m_lines.size() && m_lines[i].kind != Line::Kind::Section; ++i) {
        if (m_lines[i].kind != Line::Kind::Other || !Trim(m_lines[i].text).empty())
            loc.sectionEnd = i + 1;
        if (!loc.keyLine && m_lines[i].kind == Line::Kind::Key && SameName(m_lines[i].name, key))
            loc.keyLine = i;
    }
    return loc;
}

std::optional<std::string> ProfileText::Get(const std::string& section,
                                            const std::string& key) const
{
    const auto loc = Find(section, key);
    if (!loc || !loc->keyLine)
        return std::nullopt;
    const std::string& text = m_lines[*loc->keyLine].text;
    // A value ends at its first NUL byte, as the C string it is read into.
    std::string_view value = std::string_view(text).substr(text.find('=') + 1);
    value = value.substr(0, value.find('\0'));
    return std::string(Trim(value));
}

bool ProfileText::Set(const std::string& section, const std::string& key,
                      const std::string& value)
{
    std::string text = key + "=" + value;
    const auto loc = Find(section, key);
    if (loc && loc->keyLine) {
        std::string& line = m_lines[*loc->keyLine].text;
        // Whole lines are compared, not values: "Key = 5" set to 5 becomes "Key=5" and counts as a
        // change.
        if (line == text)
            return false;
        line = std::move(text); // same key, same name
        return true;
    }
    Line line = Classify(std::move(text));
    if (!loc) {
        m_lines.push_back(Classify("[" + section + "]"));
        m_lines.push_back(std::move(line));
    } else {
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(loc->sectionEnd), std::move(line));
    }
    return true;
}

std::string ProfileText::Serialize() const
{
    std::string out = m_byteOrderMark ? kByteOrderMark : std::string();
    for (const Line& line : m_lines) {
        out += line.text;
        out += m_eol;
    }
    return out;
}

// Find stops at the first header of a name, so keys under a second one are out of its reach. The
// result counts lines from 1: headers at indexes 0 and 4 give 5.
std::optional<std::size_t> ProfileText::SecondHeaderLine(const std::string& section) const
{
    bool first = true;
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].kind == Line::Kind::Section && SameName(m_lines[i].name, section)) {
            if (!first)
                return i + 1;
            first = false;
        }
    return std::nullopt;
}

std::string ReadProfileString(const std::string& path, const std::string& section,
                              const std::string& key)
{
    const auto content = ReadWholeFile(path);
    if (!content)
        return {};
    // An unreadable file, a missing key and an empty value all give the same empty string.
    return ProfileText(*content).Get(section, key).value_or(std::string());
}

bool EditProfile(const std::string& path, const ProfileEdit& edit, std::optional<FileStamp>* written)
{
    return EditWholeFile(
               path,
               [&](const FileText& now) -> std::optional<std::string> {
                   ProfileText text(now.text);
                   if (!edit(text, now))
                       return std::nullopt;
                   return text.Serialize();
               },
               written)
        != EditOutcome::Failed;
}

bool WriteProfileStrings(const std::string& path, const std::string& section,
                         const ProfileEntries& entries)
{
    return EditProfile(path, [&](ProfileText& text, const FileText&) {
        bool changed = false;
        // Set stands left of the ||, so it runs for each entry even once changed is true.
        for (const auto& [key, value] : entries)
            changed = text.Set(section, key, value) || changed;
        return changed;
    });
}
