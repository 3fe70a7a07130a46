#include "settings/profile_file.h"
#include "settings/file_io.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct WriteCase {
    const char* name;
    std::string before; // "" with absent = true: no file at all
    bool absent;
    ProfileEntries writes; // each applied as its own WriteSetting
    std::string after;
};

TEST(Settings, WriteRulesTable)
{
    const WriteCase cases[] = {
        {"new file, keys in order of first write", "", true,
         {{"PORT_232", ""}, {"PORT_485", ""}},
         "[Config]\nPORT_232=\nPORT_485=\n"},
        {"existing key rewritten in place", "[Config]\nPORT_232=3\nPORT_485=4\n", false,
         {{"PORT_232", "5"}},
         "[Config]\nPORT_232=5\nPORT_485=4\n"},
        {"case-insensitive names, blanks around them", "[config]\n  port_232 = 3 \nX=1\n", false,
         {{"PORT_232", "7"}},
         "[config]\nPORT_232=7\nX=1\n"},
        {"new key at the end of its section, other section and comments kept",
         "; palisor\n[Config]\nPORT_232=3\n\n[Ports]\nCOM3=/dev/pts/9\n", false,
         {{"val232_1", "01 f4"}},
         "; palisor\n[Config]\nPORT_232=3\nval232_1=01 f4\n\n[Ports]\nCOM3=/dev/pts/9\n"},
        {"section created at the end", "[Ports]\nCOM1=/dev/null\n", false,
         {{"PORT_485", "12"}},
         "[Ports]\nCOM1=/dev/null\n[Config]\nPORT_485=12\n"},
        {"CRLF file keeps CRLF", "[Config]\r\nPORT_232=3\r\n", false,
         {{"PORT_485", "4"}, {"PORT_232", ""}},
         "[Config]\r\nPORT_232=\r\nPORT_485=4\r\n"},
        {"empty file", "", false, {{"val485_Addr1", "0"}}, "[Config]\nval485_Addr1=0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkDir dir;
        if (!c.absent)
            WriteFileText("conn.ini", c.before);
        for (const auto& [key, value] : c.writes)
            WriteSetting(key, value);
        EXPECT_EQ(c.after, ReadFileOrEmpty("conn.ini"));
    }
}

TEST(Settings, OneReplaceForManyKeysEqualsSeparateWrites)
{
    ProfileEntries entries;
    for (int n = 1; n <= 16; ++n)
        entries.push_back({"val232_" + std::to_string(n), n == 3 ? "01 f4" : "00 00"});
    const std::string before = "[Config]\nval232_3=1f4\nPORT_232=2\n";
    std::string separate, batched;
    {
        TempWorkDir dir;
        WriteFileText("conn.ini", before);
        for (const auto& [k, v] : entries)
            WriteSetting(k, v);
        separate = ReadFileOrEmpty("conn.ini");
    }
    {
        TempWorkDir dir;
        WriteFileText("conn.ini", before);
        WriteSettings(entries);
        batched = ReadFileOrEmpty("conn.ini");
    }
    EXPECT_EQ(separate, batched);
}

// Another program (or the operator) may change the file between two writes
// of ours; the second write must keep that change.
TEST(Settings, ChangesMadeBetweenWritesAreKept)
{
    TempWorkDir dir;
    WriteSetting("val232_1", "00 01");
    WriteSetting("val232_1", "00 01");
    WriteFileText("conn.ini", "[Config]\nval232_1=00 01\nPORT_232=7\n");
    WriteSetting("val232_1", "00 02");
    EXPECT_EQ("[Config]\nval232_1=00 02\nPORT_232=7\n", ReadFileOrEmpty("conn.ini"));
    ::unlink("conn.ini");
    WriteSetting("val232_1", "00 02");
    EXPECT_EQ("[Config]\nval232_1=00 02\n", ReadFileOrEmpty("conn.ini"));
}

TEST(Settings, ReadRules)
{
    TempWorkDir dir;
    EXPECT_EQ("", ReadSetting("PORT_232")); // no file
    const std::string longValue(150, 'a');
    WriteFileText("conn.ini", "[Other]\nPORT_232=9\n[Config]\r\nPORT_232 =  3  \r\nval232_1=" + longValue +
                                  "\r\nval232_2=\r\nPORT_232=4\r\n");
    EXPECT_EQ("3", ReadSetting("port_232"));       // first in its own section, trimmed
    EXPECT_EQ(std::string(99, 'a'), ReadSetting("val232_1"));
    EXPECT_EQ("", ReadSetting("val232_2"));
    EXPECT_EQ("", ReadSetting("val232_5"));        // absent key
    EXPECT_EQ(longValue, ReadProfileString("conn.ini", "Config", "val232_1")); // no cut below
}

// A write that fails half-way (here: the file size limit) must leave the old
// file whole and no temporary file behind.
TEST(Settings, FailedWriteLeavesOldFileWhole)
{
    TempWorkDir dir;
    const std::string before = "[Config]\nPORT_232=3\n";
    WriteFileText("conn.ini", before);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit {64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        WriteSetting("val232_1", std::string(500, 'f'));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_EQ(before, ReadFileOrEmpty("conn.ini"));
    EXPECT_FALSE(ReplaceFileAtomically("no-such-folder/conn.ini", "x"));
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator("."))
        entries += e.path().filename() != "conn.ini";
    EXPECT_EQ(0, entries);
}

// An unwritable folder: writes fail silently and reads still work. Root
// ignores folder permissions, so the folder is made unwritable by removing
// it while it is the working directory.
TEST(Settings, UnwritableFolderIsSilent)
{
    TempWorkDir dir;
    ASSERT_EQ(0, ::rmdir(dir.path().c_str()));
    WriteSetting("PORT_232", "3"); // must neither throw nor crash
    EXPECT_EQ("", ReadSetting("PORT_232"));
}

// A file that exists but cannot be read must not be replaced by one holding
// only the new key. Runs as an unprivileged user, since root reads anything.
TEST(Settings, UnreadableFileIsNeverReplaced)
{
    TempWorkDir dir;
    const std::string before = "[Config]\nPORT_232=3\n";
    WriteFileText("conn.ini", before);
    ::chmod("conn.ini", 0200);
    ::chmod(".", 0777);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            ::_exit(2);
        WriteSetting("PORT_485", "4");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(before, ReadFileOrEmpty("conn.ini"));
}

} // namespace
