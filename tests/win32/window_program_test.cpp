// palisor.exe under Wine as a test script meets it: its command line read;
// started with --control on a named pipe and driven through it while its
// window runs, then closed as a user closes it; and each command line it
// refuses or answers in a message box, whose text the test reads before it
// presses OK, then the exit status.
#include "control/control_server.h"
#include "palisor_version.h"
#include "serial/port_map.h"
#include "settings/control_ids.h"
#include "settings/profile_file.h"
#include "settings/unique_handle_win32.h"
#include "settings/utf16_win32.h"
#include "tests/support/temp_dir.h"
#include "tests/win32/pipe_client.h"
#include "win32/window_options.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartDeadline = std::chrono::seconds(30); // Wine starts a GUI program in seconds
constexpr DWORD kExitDeadlineMs = 10000;

TEST(WindowOptions, CommandLineTable)
{
    const struct {
        std::vector<std::string> args;
        bool help, version;
        std::string control, events, scenario, error;
    } cases[] = {
        {{}, false, false, "", "", "", ""},
        {{"--help"}, true, false, "", "", "", ""},
        {{"-h"}, true, false, "", "", "", ""},
        {{"--version"}, false, true, "", "", "", ""},
        {{"--control", "\\\\.\\pipe\\p", "--events=e.jsonl", "--scenario", "场景.toml"},
         false, false, "\\\\.\\pipe\\p", "e.jsonl", "场景.toml", ""},
        {{"--control"}, false, false, "", "", "", "--control needs a path"},
        {{"--config", "conn.ini"}, false, false, "", "", "", "unknown argument: --config"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args {"palisor.exe"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.size() > 1 ? args[1] : "none");
        const WindowOptions o = ParseWindowOptions(args);
        EXPECT_EQ(c.help, o.help);
        EXPECT_EQ(c.version, o.version);
        EXPECT_EQ(c.control, o.automation.controlPath);
        EXPECT_EQ(c.events, o.automation.eventsPath);
        EXPECT_EQ(c.scenario, o.automation.scenarioPath);
        EXPECT_EQ(c.error, o.error);
    }
}

// ctest names the program by its Linux path; under Wine the Z: drive is the
// Linux root.
std::wstring ProgramPath()
{
    std::string path = PALISOR_WINDOW_EXE;
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return Widen(path);
}

// A window's text through the window itself (WM_GETTEXT is carried across
// processes), so a control of another program reads as it shows.
std::string TextOf(HWND window)
{
    wchar_t text[4096] = L"";
    DWORD_PTR got = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                               5000, &got))
        return {};
    return Narrow(text, static_cast<std::size_t>(got));
}

std::string ClassOf(HWND window)
{
    wchar_t name[64] = L"";
    const int length = ::GetClassNameW(window, name, static_cast<int>(std::size(name)));
    return Narrow(name, static_cast<std::size_t>(length > 0 ? length : 0));
}

// palisor.exe started in `folder` with `args`; ended by force if it still
// runs when this goes (a failed test leaves no program behind).
class WindowProgram {
public:
    WindowProgram(const std::vector<std::string>& args, const std::string& folder)
    {
        const std::wstring exe = ProgramPath();
        std::wstring line = L"\"" + exe + L"\"";
        for (const std::string& arg : args) // none has a blank, a quote or a trailing backslash
            line += L" " + Widen(arg);
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info {};
        if (::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, Widen(folder).c_str(),
                             &startup, &info)) {
            m_process.reset(info.hProcess);
            ::CloseHandle(info.hThread);
            m_id = info.dwProcessId;
        }
    }
    ~WindowProgram()
    {
        if (m_process.valid() && !ExitCode(0)) {
            ::TerminateProcess(m_process.get(), 99);
            ::WaitForSingleObject(m_process.get(), kExitDeadlineMs);
        }
    }
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;

    bool started() const { return m_process.valid(); }

    // Its first visible top-level window that `match` takes; null when none
    // came by the deadline or the program ended first.
    HWND WaitForWindow(const std::function<bool(HWND)>& match)
    {
        const auto deadline = Clock::now() + kStartDeadline;
        while (Clock::now() < deadline && !ExitCode(0)) {
            if (const HWND found = FindWindowOf(match))
                return found;
            ::WaitForSingleObject(m_process.get(), 50); // re-looked at 20 times a second
        }
        return nullptr;
    }

    // The exit code once it has ended within `ms`.
    std::optional<DWORD> ExitCode(DWORD ms)
    {
        DWORD code = 0;
        if (::WaitForSingleObject(m_process.get(), ms) != WAIT_OBJECT_0 || !::GetExitCodeProcess(m_process.get(), &code))
            return std::nullopt;
        return code;
    }

private:
    struct Search {
        DWORD id;
        const std::function<bool(HWND)>* match;
        HWND found;
    };
    HWND FindWindowOf(const std::function<bool(HWND)>& match) const
    {
        Search search {m_id, &match, nullptr};
        ::EnumWindows(
            [](HWND window, LPARAM param) -> BOOL {
                auto* s = reinterpret_cast<Search*>(param);
                DWORD owner = 0;
                ::GetWindowThreadProcessId(window, &owner);
                if (owner != s->id || !::IsWindowVisible(window) || !(*s->match)(window))
                    return TRUE;
                s->found = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    UniqueHandle m_process;
    DWORD m_id = 0;
};

bool IsMainDialog(HWND window)
{
    return ::GetDlgItem(window, IDC_LOG232) != nullptr;
}

bool IsMessageBox(HWND window)
{
    return ClassOf(window) == "#32770" && !IsMainDialog(window);
}

// What a message box says: its static texts (the icon's is empty).
std::string MessageOf(HWND box)
{
    std::string said;
    ::EnumChildWindows(
        box,
        [](HWND child, LPARAM param) -> BOOL {
            if (ClassOf(child) == "Static")
                *reinterpret_cast<std::string*>(param) += TextOf(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&said));
    return said;
}

// Every COM number mapped to nothing: the window's port scan finds no line
// of another test.
void WriteEmptyPortMap(const std::string& folder)
{
    ProfileEntries ports;
    for (int n = kFirstComPort; n <= kLastComPort; ++n)
        ports.emplace_back("COM" + std::to_string(n), "");
    ASSERT_TRUE(WriteProfileStrings(folder + "\\conn.ini", "Ports", ports));
}

std::string PipeName(const char* what)
{
    return "\\\\.\\pipe\\palisor-window-" + std::string(what) + "-" + std::to_string(::GetCurrentProcessId());
}

TEST(WindowProgram, DrivenThroughItsControlPipe)
{
    TempFolder folder;
    WriteEmptyPortMap(folder.path());
    // A Chinese file name: the command line travels as UTF-16 whatever the
    // code page (936 here).
    {
        std::FILE* f = ::_wfopen(Widen(folder.path() + "\\液位.toml").c_str(), L"wb");
        ASSERT_NE(nullptr, f);
        std::fputs("[[value]]\ntarget = \"232:3\"\nshape = \"const\"\nvalue = 3000\n", f);
        std::fclose(f);
    }
    const std::string name = PipeName("control");
    WindowProgram program({"--control", name, "--events", "事件.jsonl", "--scenario", "液位.toml"}, folder.path());
    ASSERT_TRUE(program.started());
    const HWND dialog = program.WaitForWindow(IsMainDialog);
    ASSERT_TRUE(dialog) << "no window; exit code " << program.ExitCode(0).value_or(259);

    PipeClient client(Widen(name)); // the pipe is served before the window shows
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(0u, client.Ask("get\n").rfind("{\"ok\":true,", 0));
    EXPECT_EQ(0u, client.Ask("scenario status\n").rfind("{\"ok\":true,\"running\":true,\"name\":\"液位.toml\"", 0));
    EXPECT_TRUE(::GetFileAttributesW(Widen(folder.path() + "\\事件.jsonl").c_str()) != INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(0u, client.Ask("set 232 1 0ABC\n").rfind("{\"ok\":true,\"from_poll\":1}", 0));
    const std::string got = client.Ask("get\n");
    EXPECT_NE(std::string::npos, got.find("\"232\":[\"0ABC\",")) << got;
    // The window's field shows what the script set: one panel for both.
    const HWND field = ::GetDlgItem(dialog, IDC_EDIT_CH1);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (TextOf(field) != "0ABC" && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // re-looked at until the deadline
    EXPECT_EQ("0ABC", TextOf(field));
    EXPECT_EQ(0u, client.Ask("fault 232 silent count=1\n").rfind("{\"ok\":true,\"id\":1,\"target\":\"232\"", 0));
    EXPECT_NE(std::string::npos, client.Ask("get\n").find("\"faults\":[{\"id\":1,"));
    EXPECT_EQ("{\"ok\":false,\"error\":\"unknown command 'gett' (get, set, fault, clear, stats, wait, scenario)\"}",
              client.Ask("gett\n"));

    ::PostMessageW(dialog, WM_CLOSE, 0, 0); // as the close box does
    EXPECT_EQ(0u, program.ExitCode(kExitDeadlineMs));
}

TEST(WindowProgram, CommandLinesAnsweredInAMessageBox)
{
    TempFolder folder;
    WriteEmptyPortMap(folder.path());
    WriteFileText(folder.path() + "\\bad.toml", "[[value]]\ntarget = \"232:99\"\n");
    const std::string taken = PipeName("taken");
    std::string error;
    const auto holder = ControlServer::Listen(taken, error); // another program serves that name
    ASSERT_TRUE(holder) << error;
    const struct {
        std::vector<std::string> args;
        std::string said; // the start of the box's text
        DWORD exitCode;
    } cases[] = {
        {{"--nope"}, "unknown argument: --nope (see --help)", 2},
        {{"--events"}, "--events needs a path (see --help)", 2},
        {{"--control", taken}, "another running program answers on " + taken, 2},
        {{"--events", "missing\\e.jsonl"}, "cannot write the event log missing\\e.jsonl", 2},
        {{"--scenario", "bad.toml"}, "bad.toml:1: target '232:99'", 2},
        {{"--help"}, "Usage: palisor.exe [--control \\\\.\\pipe\\NAME]", 0},
        {{"--version"}, "Palisor " PALISOR_VERSION, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        WindowProgram program(c.args, folder.path());
        ASSERT_TRUE(program.started());
        const HWND box = program.WaitForWindow(IsMessageBox);
        ASSERT_TRUE(box) << "no message box; exit code " << program.ExitCode(0).value_or(259);
        EXPECT_EQ(0u, MessageOf(box).rfind(c.said, 0)) << MessageOf(box);
        EXPECT_FALSE(program.ExitCode(0)) << "the box is up: the program waits for it";
        ::PostMessageW(box, WM_COMMAND, IDOK, 0); // its OK button
        EXPECT_EQ(c.exitCode, program.ExitCode(kExitDeadlineMs));
    }
}

} // namespace
