// The profile-file code: any text read, written and read again must agree.
//  - Serialising what was read and reading that again gives the same text
//    and the same value for every name the text has.
//  - After writes, every written key reads back as written, and every other
//    key reads as before.
//  - The file functions leave the file exactly as the in-memory text says,
//    also when the file was changed behind their back between two writes.
//
// Input: the file's text, a 0x01 byte, then the writes (FuzzedDataProvider).
#include "settings/profile_file.h"
#include "tests/support/temp_dir.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string Trim(const std::string& s)
{
    const std::size_t first = s.find_first_not_of(" \t\r");
    return first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(" \t\r") + 1 - first);
}

// Section and key names that appear in a text, to look up afterwards.
struct Names {
    std::set<std::string> sections, keys;
};

Names NamesIn(const std::string& text)
{
    Names names;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line) && names.sections.size() + names.keys.size() < 64) {
        const std::string t = Trim(line);
        if (!t.empty() && t[0] == '[')
            names.sections.insert(Trim(t.substr(1, t.find(']') - 1)));
        else if (line.find('=') != std::string::npos)
            names.keys.insert(Trim(line.substr(0, line.find('='))));
    }
    return names;
}

using Written = std::map<std::pair<std::string, std::string>, std::string>; // (section, key) lower-case

// A name the file code is given: letters, digits and '_', as the program's
// own names are; taken from the text now and then.
std::string ConsumeName(FuzzedDataProvider& fdp, const std::set<std::string>& seen)
{
    if (!seen.empty() && fdp.ConsumeBool()) {
        auto it = seen.begin();
        std::advance(it, fdp.ConsumeIntegralInRange<std::size_t>(0, seen.size() - 1));
        bool plain = !it->empty();
        for (char c : *it)
            plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
        if (plain)
            return *it;
    }
    std::string name;
    for (char c : fdp.ConsumeRandomLengthString(12))
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_')
            name += c;
    return name.empty() ? "k" : name;
}

// A value as the program writes one: no line breaks, no NUL, no blanks at
// its ends.
std::string ConsumeValue(FuzzedDataProvider& fdp)
{
    std::string value;
    for (char c : fdp.ConsumeRandomLengthString(40))
        if (c != '\n' && c != '\r' && c != '\0')
            value += c;
    return Trim(value);
}

void CheckRoundTrip(const std::string& content, const Names& names)
{
    const ProfileText first(content);
    const std::string once = first.Serialize();
    const ProfileText second(once);
    Check(second.Serialize() == once);
    for (const std::string& s : names.sections)
        for (const std::string& k : names.keys)
            Check(first.Get(s, k) == second.Get(s, k));
}

void CheckWrites(const std::string& content, const Names& names, const ProfileEntries& entries,
                 const std::string& section)
{
    ProfileText text(content);
    Written written;
    for (const auto& [key, value] : entries) {
        text.Set(section, key, value);
        written[{Lower(section), Lower(key)}] = value;
    }
    const ProfileText reread(text.Serialize());
    for (const auto& [name, value] : written)
        Check(reread.Get(name.first, name.second) == value);
    const ProfileText before(content);
    for (const std::string& s : names.sections)
        for (const std::string& k : names.keys)
            if (!written.count({Lower(s), Lower(k)}))
                Check(reread.Get(s, k) == before.Get(s, k));
}

const std::string& ScratchFile()
{
    static const TempFolder folder;
    static const std::string path = folder.path() + "/conn.ini";
    return path;
}

// One write through the file functions onto a file that read `base`: the
// file must then be what the in-memory text says (untouched when no key
// changed), and read back key by key.
void ExpectWritten(const std::string& base, const ProfileEntries& entries, const std::string& section)
{
    const std::string& path = ScratchFile();
    Check(WriteProfileStrings(path, section, entries));
    ProfileText model(base);
    bool changed = false;
    for (const auto& [key, value] : entries)
        changed = model.Set(section, key, value) || changed;
    const std::string after = ReadFileOrEmpty(path);
    Check(after == (changed ? model.Serialize() : base)); // no change, no write
    for (const auto& [key, value] : entries)
        Check(ReadProfileString(path, section, key) == ProfileText(after).Get(section, key).value_or(""));
}

// Two writes through the file functions; between them the file is written
// from outside (every other time), which the second must build on.
void CheckFileWrites(const std::string& content, const ProfileEntries& entries, const std::string& section,
                     bool changeBetween)
{
    WriteFileText(ScratchFile(), content);
    ExpectWritten(content, entries, section);
    if (changeBetween)
        WriteFileText(ScratchFile(), content);
    ExpectWritten(ReadFileOrEmpty(ScratchFile()), entries, section);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\x01');
    const std::string content = input.substr(0, split);
    const Names names = NamesIn(content);
    CheckRoundTrip(content, names);

    FuzzedDataProvider fdp(data + std::min(size, split + 1), split == std::string::npos ? 0 : size - split - 1);
    const std::string section = ConsumeName(fdp, names.sections);
    ProfileEntries entries;
    for (int n = fdp.ConsumeIntegralInRange(0, 8); n > 0; --n) {
        std::string key = ConsumeName(fdp, names.keys);
        entries.emplace_back(std::move(key), ConsumeValue(fdp));
    }
    CheckWrites(content, names, entries, section);
    CheckFileWrites(content, entries, section, fdp.ConsumeBool());
    return 0;
}
