// The settings watch and a conn.ini renamed away for a moment: told by its
// folder's time, which only POSIX systems let a test set.
#include "headless/settings_watch.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace {


// A file renamed away may be back in a moment: it is taken as gone once
// its folder has not changed for 2 s.
TEST(HeadlessSettings, WatchTakesAMissingFileOnlyOnceItStaysMissing)
{
    TempWorkDir dir;
    WriteFileText("conn.ini", "[Config]\nval232_1=1\n");
    SettingsWatch watch;
    watch.Took(ReadFileText("conn.ini"));
    ASSERT_EQ(0, ::rename("conn.ini", "away.ini"));
    ASSERT_EQ("", SetFileAge(".", kJustWritten));
    EXPECT_FALSE(watch.Look());
    ASSERT_EQ("", SetFileAge(".", kSettled));
    const auto gone = watch.Look();
    ASSERT_TRUE(gone);
    EXPECT_EQ(FileText::Status::Absent, gone->status);
}

// The program's own save is read once, for what others wrote beside it, and
// not again at once while its time settles; anyone else's write after it is
// read. POSIX only: Windows gives the save no stamp of its own write.
TEST(HeadlessSettings, WatchReadsOurOwnSaveOnce)
{
    TempWorkDir dir;
    UseSettingsFile("conn.ini");
    WriteFileText("conn.ini", "[Config]\nval232_1=1\n");
    ASSERT_EQ("", SetFileAge("conn.ini", kSettled));
    SettingsWatch watch;
    watch.Took(ReadFileText("conn.ini"));
    ASSERT_EQ(SaveOutcome::Saved, SaveSettingsNow({{"val232_2", "2"}}));
    const auto before = std::chrono::steady_clock::now();
    const auto ours = watch.Look();
    ASSERT_TRUE(ours);
    EXPECT_NE(std::string::npos, ours->text.find("val232_2=2"));
    const bool again = watch.Look().has_value();
    if (std::chrono::steady_clock::now() - before < std::chrono::milliseconds(100)) { // else it may look again
        EXPECT_FALSE(again) << "our own save, just written, was read again at once";
    }
    WriteFileText("conn.ini", "[Config]\nval232_1=55\nval232_2=2\n"); // someone else, at once
    const auto theirs = watch.Look();
    ASSERT_TRUE(theirs);
    EXPECT_NE(std::string::npos, theirs->text.find("val232_1=5"));
}

} // namespace
