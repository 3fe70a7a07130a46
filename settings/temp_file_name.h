#pragma once
#include <optional>
#include <string>

// How a settings write names its temporary file beside the file it replaces,
// on every system: ".conn.ini.palisor-<pid>.tmp". The name tells whose
// temporary it is and which process made it, so a stale one left by a killed
// run can be found and removed.

struct PathParts {
    std::string folder; // ends in a separator; "./" for a bare name
    std::string name;
};

// Splits at the last of `separators` ("/" on POSIX, "/\\" on Windows).
PathParts SplitPath(const std::string& path, const char* separators);

// The temporary of `target` written by process `pid`.
std::string TemporaryPathFor(const PathParts& target, unsigned long pid);

// The process id in `entry` when it names a temporary of the file `name`.
std::optional<unsigned long> TemporaryOwner(const std::string& entry, const std::string& name);
