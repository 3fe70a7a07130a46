// palisor-headless's console output on a console of its own: the text read
// back from the console's screen buffer is the UTF-8 text written, Chinese
// included, whatever the console's code page. Wine's console needs the
// virtual display that scripts/test-wine.sh starts.
#include "headless/console_out.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

std::wstring LineAt(HANDLE console, SHORT row, DWORD length)
{
    std::wstring text(length, L'\0');
    DWORD got = 0;
    if (!::ReadConsoleOutputCharacterW(console, text.data(), length, COORD {0, row}, &got))
        return L"(unreadable)";
    text.resize(got);
    return text;
}

TEST(ConsoleOut, ChineseReachesAConsoleAtAnyCodePage)
{
    ::FreeConsole();
    ASSERT_TRUE(::AllocConsole());
    const HANDLE console = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                      nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, console);
    ASSERT_TRUE(::SetConsoleActiveScreenBuffer(console));
    ASSERT_TRUE(::SetStdHandle(STD_OUTPUT_HANDLE, console));
    const std::wstring expected = L"232 10:00:00 收到数据：01 03";
    SHORT row = 0;
    for (const UINT codePage : {936u, 65001u, 437u}) {
        SCOPED_TRACE(codePage);
        ::SetConsoleOutputCP(codePage);
        CONSOLE_SCREEN_BUFFER_INFO info {};
        ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &info));
        row = info.dwCursorPosition.Y;
        WriteOut(stdout, "232 10:00:00 收到数据：01 03\n");
        EXPECT_EQ(expected, LineAt(console, row, static_cast<DWORD>(expected.size())));
    }
    ::CloseHandle(console);
    ::FreeConsole();
}

} // namespace
