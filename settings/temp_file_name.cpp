/*
 * Builds temporary names and takes them apart with the same prefix and ending, so TemporaryOwner
 * recognises what TemporaryPathFor made.
 */
#include "settings/temp_file_name.h"

#include <cstdlib>

namespace {

const std::string kTempMark = ".palisor-";
const std::string kTempEnd = ".tmp";

std::string PrefixOf(const std::string& name)
{
    return "." + name + kTempMark;
}

} // namespace

PathParts SplitPath(const std::string& path, const char* separators)
{
    const std::size_t cut = path.find_last_of(separators);
    if (cut == std::string::npos)
        return {"./", path};
    return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

std::string TemporaryPathFor(const PathParts& target, unsigned long pid)
{
    return target.folder + PrefixOf(target.name) + std::to_string(pid) + kTempEnd;
}

std::optional<unsigned long> TemporaryOwner(const std::string& entry, const std::string& name)
{
    const std::string prefix = PrefixOf(name);
    // The length test comes first: it keeps the subtractions from wrapping and leaves at least one
    // character for the id. ".conn.ini.palisor-42.tmp" has 24, less 18 and 4, which leaves "42".
    if (entry.size() <= prefix.size() + kTempEnd.size() || entry.compare(0, prefix.size(), prefix) != 0
        || entry.compare(entry.size() - kTempEnd.size(), kTempEnd.size(), kTempEnd) != 0)
        return std::nullopt;
    const std::string digits = entry.substr(prefix.size(), entry.size() - prefix.size() - kTempEnd.size());
    // Checked before strtoul, which would accept a sign or leading blanks and stop quietly at a
    // letter.
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long pid = std::strtoul(digits.c_str(), nullptr, 10);
    if (pid == 0)
        return std::nullopt;
    return pid;
}
