// Proves that the cross-built GoogleTest runs under Wine: plain checks, the
// posix-thread-model standard library, a Chinese resource string compiled by
// windres, and (the disabled test, run on its own by CTest and expected to
// fail) that a failure reaches Wine's exit code.
#include "tests/wine/smoke_resources.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

TEST(WineSmoke, Arithmetic)
{
    EXPECT_EQ(2 + 2, 4);
}

TEST(WineSmoke, ThreadHandsValueOverCondition)
{
    std::mutex mutex;
    std::condition_variable ready;
    int value = 0;
    std::thread worker([&] {
        std::lock_guard<std::mutex> lock(mutex);
        value = 42;
        ready.notify_one();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(ready.wait_for(lock, std::chrono::seconds(10), [&] { return value != 0; }));
    }
    worker.join();
    EXPECT_EQ(value, 42);
}

TEST(WineSmoke, ResourceStringKeepsChinese)
{
    wchar_t text[32] = {};
    ASSERT_GT(LoadStringW(GetModuleHandleW(nullptr), IDS_SMOKE_CHINESE, text, 32), 0);
    EXPECT_STREQ(text, L"\u6253\u5f00\u4e32\u53e35\u6210\u529f"); // 打开串口5成功
}

TEST(WineSmoke, DISABLED_FailureIsReported)
{
    EXPECT_EQ(1, 2);
}

} // namespace
