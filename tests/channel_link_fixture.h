#pragma once
// The channel link under test, with the test thread as its UI thread.
#include "serial/channel_link.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_window.h"

#include <gtest/gtest.h>

#include <string>

inline const std::string kOpened3 = "打开串口3成功\r\n";

class ChannelLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MapComPort(3, pty.slavePath());
        window.Attach(link);
    }
    // The line without its time stamp, which must be there.
    static std::string Unstamped(const std::string& line)
    {
        EXPECT_TRUE(HasTimeStamp(line)) << line;
        return line.substr(8);
    }

    TempWorkDir dir;
    TestLine pty;
    TestWindow window;
    CChannelLink link;
};
