// conn.ini writes under Windows file rules: the temporary replaces the file
// with MoveFileExW, and what Windows refuses leaves the file as it was and no
// temporary behind.
#include "settings/file_io.h"
#include "settings/file_replace_win32.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <tlhelp32.h>

namespace {

const std::string kBefore = "[Config]\r\nPORT_232=3\r\nval232_1=00 01\r\n";
const std::string kAfter = "[Config]\r\nPORT_232=5\r\nval232_1=00 01\r\n";

// The folder's entries other than conn.ini: temporaries left behind.
std::vector<std::string> Leftovers()
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename() != "conn.ini")
            names.push_back(e.path().filename().string());
    return names;
}

TEST(SettingsWin32, ExistingFileIsReplaced)
{
    TempWorkDir dir;
    WriteFileText("conn.ini", kBefore);
    for (int i = 0; i < 3; ++i) { // each write replaces the one before
        ASSERT_TRUE(WriteSetting("PORT_232", i % 2 ? "3" : "5"));
        EXPECT_EQ(i % 2 ? kBefore : kAfter, ReadFileOrEmpty("conn.ini"));
    }
    EXPECT_TRUE(Leftovers().empty());
}

// ReplaceFileW's documented half-done failures, without a backup name:
// 1176 has removed the old file and left the new one under its temporary
// name; 1177 has left both under their names. Either way the write ends
// with the new text in conn.ini and nothing beside it.
BOOL OldFileGone(const wchar_t* replaced, const wchar_t*)
{
    ::DeleteFileW(replaced);
    ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    return FALSE;
}

BOOL BothKeepTheirNames(const wchar_t*, const wchar_t*)
{
    ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
    return FALSE;
}

TEST(SettingsWin32, ReplaceThatFailsHalfWayStillLeavesTheNewFile)
{
    const struct {
        const char* name;
        ReplaceFileCall call;
    } cases[] = {{"1176", &OldFileGone}, {"1177", &BothKeepTheirNames}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkDir dir;
        WriteFileText("conn.ini", kBefore);
        const ReplaceFileCall before = SetReplaceFileCall(c.call);
        const bool written = WriteSetting("PORT_232", "5");
        SetReplaceFileCall(before);
        EXPECT_TRUE(written);
        EXPECT_EQ(kAfter, ReadFileOrEmpty("conn.ini"));
        EXPECT_EQ(std::vector<std::string>(), Leftovers());
    }
}

TEST(SettingsWin32, FileHeldWithoutDeleteSharingIsNotReplaced)
{
    TempWorkDir dir;
    WriteFileText("conn.ini", kBefore);
    {
        HANDLE held = ::CreateFileW(L"conn.ini", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, held);
        EXPECT_FALSE(WriteSetting("PORT_232", "5"));
        ::CloseHandle(held);
    }
    EXPECT_EQ(kBefore, ReadFileOrEmpty("conn.ini"));
    EXPECT_EQ(std::vector<std::string>(), Leftovers());
    EXPECT_TRUE(WriteSetting("PORT_232", "5")); // let go: the write goes through
    EXPECT_EQ(kAfter, ReadFileOrEmpty("conn.ini"));
}

TEST(SettingsWin32, ReadOnlyFileIsNotChanged)
{
    TempWorkDir dir;
    WriteFileText("conn.ini", kBefore);
    ASSERT_TRUE(::SetFileAttributesW(L"conn.ini", FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(WriteSetting("PORT_232", "5"));
    EXPECT_EQ(kBefore, ReadFileOrEmpty("conn.ini"));
    EXPECT_TRUE(Leftovers().empty());
    ::SetFileAttributesW(L"conn.ini", FILE_ATTRIBUTE_NORMAL);
}

TEST(SettingsWin32, NewFileInAMissingFolderFails)
{
    TempWorkDir dir;
    EXPECT_FALSE(WriteWholeFile("no-such-folder\\conn.ini", "x"));
    EXPECT_TRUE(WriteWholeFile("conn.ini", "[Config]\n"));
    EXPECT_EQ("[Config]\n", ReadFileOrEmpty("conn.ini"));
}

// A process id that ran and has ended.
DWORD EndedProcessId()
{
    STARTUPINFOW si {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi {};
    wchar_t command[] = L"cmd.exe /c exit 0";
    if (!::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return 0;
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess); // the id is free from here
    return pi.dwProcessId;
}

// A process id that runs, other than ours.
DWORD RunningProcessId()
{
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !found; more = ::Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID != ::GetCurrentProcessId() && entry.th32ProcessID != 0)
            found = entry.th32ProcessID;
    ::CloseHandle(snapshot);
    return found;
}

TEST(SettingsWin32, StaleTemporariesOfEndedRunsAreRemoved)
{
    TempWorkDir dir;
    const DWORD ended = EndedProcessId(), running = RunningProcessId();
    ASSERT_NE(0u, ended);
    ASSERT_NE(0u, running);
    const std::string stale = ".conn.ini.palisor-" + std::to_string(ended) + ".tmp";
    const std::string own = ".conn.ini.palisor-" + std::to_string(::GetCurrentProcessId()) + ".tmp";
    const std::string live = ".conn.ini.palisor-" + std::to_string(running) + ".tmp";
    const std::string other = ".other.palisor-" + std::to_string(ended) + ".tmp";
    for (const std::string& name : {stale, own, live, other})
        WriteFileText(name, "");
    RemoveStaleTemporaries("conn.ini");
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(other));
}

} // namespace
