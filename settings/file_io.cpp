#include "settings/file_io.h"

#include <chrono>
#include <cstring>

std::optional<std::string> ReadWholeFile(const std::string& path, bool* absent)
{
    FileText read = ReadFileText(path);
    if (absent)
        *absent = read.status == FileText::Status::Absent;
    if (read.status != FileText::Status::Read)
        return std::nullopt;
    return std::move(read.text);
}

std::string RefusalSentence(const std::string& path, const FileText& read)
{
    switch (read.status) {
    case FileText::Status::Read:
    case FileText::Status::Absent:
        return {};
    case FileText::Status::NotRegular:
        return path + " is not a regular file";
    case FileText::Status::TooLarge:
        return path + " is larger than " + std::to_string(read.limit >> 20) + " MB";
    case FileText::Status::Unreadable:
        break;
    }
    return "cannot read " + path + ": " + std::strerror(read.error);
}

std::string InPlaceText(std::string content, std::size_t oldSize)
{
    // Five bytes over an old eight get three blanks; longer content goes out unchanged.
    if (content.size() < oldSize)
        content.append(oldSize - content.size(), kInPlacePad);
    return content;
}

std::string WithoutInPlacePad(const std::string& text)
{
    const std::size_t last = text.find_last_not_of(kInPlacePad);
    if (last == std::string::npos)
        return {};
    // Blanks are cut only after a line ending; behind other text they may belong to it, so the
    // text comes back whole.
    return text[last] == '\n' ? text.substr(0, last + 1) : text;
}

bool IsSettled(const FileStamp& stamp)
{
    // Far beyond any file system's time tick and small clock steps.
    constexpr long long kSettledNs = 2'000'000'000LL;
    const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    // A time in the future gives a negative age and counts as not settled.
    return now - stamp.modifiedNs > kSettledNs;
}
