#include "settings/file_io.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

std::optional<std::string> ReadWholeFile(const std::string& path, bool* absent)
{
    std::FILE* f = OpenForReading(path);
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

bool IsSettled(const FileStamp& stamp)
{
    // Far beyond any file system's time tick and small clock steps.
    constexpr long long kSettledNs = 2'000'000'000LL;
    const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    return now - stamp.modifiedNs > kSettledNs;
}
