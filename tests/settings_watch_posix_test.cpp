// The settings watch and a conn.ini renamed away for a moment: told by its
// folder's time, which only POSIX systems let a test set.
#include "headless/settings_watch.h"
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

} // namespace
