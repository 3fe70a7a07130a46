// The settings watch and a conn.ini renamed away for a moment: told by its
// folder's time, which only POSIX systems let a test set.
#include "headless/settings_watch.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace {

// Gives the file a modification time `seconds` from now: ahead of the clock
// it counts as just written for as long as the test looks, far back as
// settled.
void SetAge(const char* path, long seconds)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds), error);
    ASSERT_FALSE(error) << error.message();
}
constexpr long kJustWritten = 3600, kSettled = -3600;

// A file renamed away may be back in a moment: it is taken as gone once
// its folder has not changed for 2 s.
TEST(HeadlessSettings, WatchTakesAMissingFileOnlyOnceItStaysMissing)
{
    TempWorkDir dir;
    WriteFileText("conn.ini", "[Config]\nval232_1=1\n");
    SettingsWatch watch;
    watch.Took(ReadFileText("conn.ini"));
    ASSERT_EQ(0, ::rename("conn.ini", "away.ini"));
    SetAge(".", kJustWritten);
    EXPECT_FALSE(watch.Look());
    SetAge(".", kSettled);
    const auto gone = watch.Look();
    ASSERT_TRUE(gone);
    EXPECT_EQ(FileText::Status::Absent, gone->status);
}

} // namespace
