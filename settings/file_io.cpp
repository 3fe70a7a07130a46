#include "settings/file_io.h"

#include <cerrno>
#include <cstdio>

std::optional<std::string> ReadWholeFile(const std::string& path, bool* absent)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (absent)
        *absent = !f && errno == ENOENT;
    if (!f)
        return std::nullopt;
    std::string content;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        content.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return std::nullopt;
    return content;
}
