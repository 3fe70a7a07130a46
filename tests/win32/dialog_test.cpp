// The real Windows dialog under Wine, run modally on the test thread as the
// program runs it; a second thread plays the operator and the backend through
// window messages and the test lines, then closes the dialog. Each test in
// its own working folder, ports from the line server through "Ports".
#include <winsock2.h> // before anything brings in windows.h

#include "control/automation.h"
#include "control/window_menu.h"
#include "res/resource.h"
#include "responders/channel_wiring.h"
#include "serial/crc16_modbus.h"
#include "scenario/shapes.h"
#include "serial/channel_link.h"
#include "serial/port_map.h"
#include "serial/serial_port.h"
#include "settings/control_ids.h"
#include "settings/profile_file.h"
#include "settings/utf16_win32.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_line.h"
#include "win32/log_pane.h"
#include "win32/palisor_dlg.h"
#include "win32/ui_thread.h"

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Every COM number mapped: the test lines where given, nothing elsewhere (so
// the scan never finds a line of another test).
void MapPorts(const std::vector<std::pair<int, std::string>>& present)
{
    ProfileEntries ports;
    for (int n = kFirstComPort; n <= kLastComPort; ++n) {
        std::string device;
        for (const auto& [com, path] : present)
            if (com == n)
                device = path;
        ports.emplace_back("COM" + std::to_string(n), device);
    }
    WriteProfileStrings("conn.ini", "Ports", ports);
}

std::string Text(HWND window)
{
    const int length = ::GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    return Narrow(text.data(), static_cast<std::size_t>(::GetWindowTextW(window, text.data(), length + 1)));
}

// A combo box's entries; with LB_GETCOUNT and LB_GETTEXT, a list box's.
std::vector<std::string> ListEntries(HWND list, UINT count = CB_GETCOUNT, UINT text = CB_GETLBTEXT)
{
    std::vector<std::string> entries;
    const auto entriesCount = ::SendMessageW(list, count, 0, 0);
    for (LRESULT i = 0; i < entriesCount; ++i) {
        wchar_t item[128] = {};
        ::SendMessageW(list, text, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
        entries.push_back(Narrow(item));
    }
    return entries;
}

// The tooltip text the dialog shows for one of its controls.
std::string TipOf(HWND dialog, HWND control)
{
    HWND tips = nullptr;
    while ((tips = ::FindWindowExW(nullptr, tips, L"tooltips_class32", nullptr)) != nullptr)
        if (::GetWindow(tips, GW_OWNER) == dialog)
            break;
    wchar_t text[256] = {};
    TOOLINFOW tool {};
    tool.cbSize = sizeof tool;
    tool.hwnd = dialog;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = text;
    ::SendMessageW(tips, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
    return Narrow(text);
}

// Waits, on the operator's thread, until `done` holds.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline)
{
    const auto end = Clock::now() + deadline;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms); // polling another thread's window, not the program's own wait
    }
    return true;
}

// Runs the dialog modally on this thread while `operate` runs on another with
// its window; `operate` must end the dialog. The dialog's result.
INT_PTR RunDialog(const std::function<void(HWND)>& operate, Automation* given = nullptr)
{
    std::string error;
    std::unique_ptr<Automation> own;
    if (!given) {
        own = Automation::Create({}, g_panel, g_replies, error);
        own->Attach();
    }
    CPalisorDlg dlg(given ? *given : *own);
    std::thread operatorThread([&] {
        HWND window = nullptr;
        Eventually([&] { return (window = ::FindWindowW(L"#32770", L"Palisor")) && ::IsWindowVisible(window); });
        operate(window);
    });
    const INT_PTR result = dlg.DoModal();
    operatorThread.join();
    return result;
}

class DialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::LoadLibraryW(L"riched20.dll"); }
    TempWorkDir dir;
};

bool ReadOnly(HWND field)
{
    return (::GetWindowLongW(field, GWL_STYLE) & ES_READONLY) != 0;
}

// A scenario started from outside (as the control channel starts one) drives
// a field: it shows the value of the moment and takes no typing; once the
// scenario stops, the stored text is back and editable. The title names it.
TEST_F(DialogTest, ScenarioDrivesAFieldUntilStopped)
{
    WriteProfileStrings("conn.ini", "Config", {{"val232_1", "1f4"}});
    {
        std::FILE* f = std::fopen("drive.toml", "wb");
        ASSERT_NE(nullptr, f);
        std::fputs("[[value]]\ntarget = \"232:1\"\nshape = \"const\"\nvalue = 300\n", f);
        std::fclose(f);
    }
    std::string error;
    const auto automation = Automation::Create({}, g_panel, g_replies, error);
    ASSERT_TRUE(automation) << error;
    automation->Attach();
    std::string loaded = "?", drivenText, title, storedText;
    bool drivenReadOnly = false, storedReadOnly = true;
    RunDialog(
        [&](HWND dlg) {
            const HWND field = ::GetDlgItem(dlg, kChannelFields[0]);
            loaded = automation->scenario().Load("drive.toml");
            Eventually([&] { return ReadOnly(field) && Text(dlg).find("drive.toml") != std::string::npos; });
            drivenReadOnly = ReadOnly(field);
            drivenText = Text(field);
            title = Text(dlg);
            automation->scenario().Stop();
            Eventually([&] { return !ReadOnly(field); });
            storedReadOnly = ReadOnly(field);
            storedText = Text(field);
            ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
        },
        automation.get());
    EXPECT_EQ("", loaded);
    EXPECT_TRUE(drivenReadOnly);
    EXPECT_EQ(ValueText(300, 232), drivenText);
    EXPECT_NE(std::string::npos, title.find("场景 drive.toml 运行中 ")) << title;
    EXPECT_FALSE(storedReadOnly);
    EXPECT_EQ("1f4", storedText);
}

TEST_F(DialogTest, StartsWithStoredPortsAnswersAndEnds)
{
    TestLine com1, com3, com12;
    MapPorts({{1, com1.slavePath()}, {3, com3.slavePath()}, {12, com12.slavePath()}});
    WriteProfileStrings("conn.ini", "Config",
                        {{"PORT_232", "3"}, {"PORT_485", "12"}, {"val232_10", "1F4"}, {"val485_Addr1", "7"}});
    std::vector<std::string> list232, list485, menu;
    LRESULT selected232 = -1, selected485 = -1;
    std::string pane232, pane485, field10, tip485;
    Bytes reply;

    const INT_PTR result = RunDialog([&](HWND dlg) {
        // The scan runs off the dialog's thread: the lists fill when it ends.
        Eventually([&] { return ListEntries(::GetDlgItem(dlg, IDC_COMBO_PORT485)).size() == 3; });
        list232 = ListEntries(::GetDlgItem(dlg, IDC_COMBO_PORT232));
        list485 = ListEntries(::GetDlgItem(dlg, IDC_COMBO_PORT485));
        selected232 = ::SendMessageW(::GetDlgItem(dlg, IDC_COMBO_PORT232), CB_GETCURSEL, 0, 0);
        selected485 = ::SendMessageW(::GetDlgItem(dlg, IDC_COMBO_PORT485), CB_GETCURSEL, 0, 0);
        field10 = Text(::GetDlgItem(dlg, IDC_EDIT_CH10));
        tip485 = TipOf(dlg, ::GetDlgItem(dlg, IDC_COMBO_PORT485));
        const HMENU system = ::GetSystemMenu(dlg, FALSE);
        for (int i = 0, n = ::GetMenuItemCount(system); i < n; ++i) {
            wchar_t item[64] = {};
            ::GetMenuStringW(system, static_cast<UINT>(i), item, 64, MF_BYPOSITION);
            menu.push_back(Narrow(item));
        }
        com3.Write({0x01, 0x03, 0x00, 0x00, 0x00, 0x10, 0x44, 0x06});
        reply = com3.Read(37);
        com12.Write({0x07, 0x03, 0x00, 0x00, 0x00, 0x0E, 0xC4, 0x68});
        for (int pane : {IDC_LOG232, IDC_LOG485}) // within the panes' flush interval
            Eventually([&] { return Text(::GetDlgItem(dlg, pane)).find("发送") != std::string::npos; });
        pane232 = Text(::GetDlgItem(dlg, IDC_LOG232));
        pane485 = Text(::GetDlgItem(dlg, IDC_LOG485));
        ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0); // the Close button
    });

    EXPECT_EQ(IDCANCEL, result);
    EXPECT_EQ((std::vector<std::string> {"1", "3", "12"}), list232);
    EXPECT_EQ(list232, list485);
    EXPECT_EQ(1, selected232);
    EXPECT_EQ(2, selected485);
    EXPECT_EQ("1F4", field10); // as stored, until a reply normalises it
    EXPECT_EQ(com12.slavePath(), tip485); // the device COM12 stands for
    ASSERT_GE(menu.size(), 6u);
    EXPECT_EQ((std::vector<std::string> {"", "故障(&F)...", "后台统计(&B)...", "加载场景(&L)...", "停止场景(&T)",
                                         "&About Palisor..."}),
              std::vector<std::string>(menu.end() - 6, menu.end()));
    std::set<char> mnemonics; // no two items of the system menu share one
    for (const std::string& item : menu) {
        const std::size_t amp = item.find('&');
        const bool wines = item.find("Wine") != std::string::npos; // under Wine only: not Windows' menu
        if (amp != std::string::npos && amp + 1 < item.size() && !wines) {
            EXPECT_TRUE(mnemonics.insert(static_cast<char>(std::toupper(item[amp + 1]))).second)
                << item << " in " << ::testing::PrintToString(menu);
        }
    }

    ASSERT_EQ(37u, reply.size());
    EXPECT_EQ((Bytes {0x01, 0x03, 0x20}), Bytes(reply.begin(), reply.begin() + 3));
    EXPECT_EQ((Bytes {0x01, 0xF4}), Bytes(reply.begin() + 21, reply.begin() + 23)); // channel 10
    EXPECT_EQ(Crc16Modbus(reply.data(), 35), reply[35] | reply[36] << 8);
    EXPECT_EQ(0u, pane232.find("打开串口3成功\r")) << pane232;
    EXPECT_NE(std::string::npos, pane232.find(" 收到数据：01 03 00 00 00 10 44 06 \r")) << pane232;
    EXPECT_NE(std::string::npos, pane232.find(" 发送：01 03 20 ")) << pane232;
    EXPECT_EQ(0u, pane485.find("打开串口12成功\r")) << pane485;
    EXPECT_NE(std::string::npos, pane485.find(" 发送：07 03 1c ")) << pane485;
    EXPECT_EQ("01 f4", ReadProfileString("conn.ini", "Config", "val232_10"));
    // The dialog let go of both ports as it ended.
    EXPECT_EQ(nullptr, g_link232.m_pPort);
    EXPECT_EQ(nullptr, g_link485.m_pPort);
}

// A TCP endpoint is listed by its COM number, its tip the address; the
// window opens it and a Winsock client is answered through it.
TEST_F(DialogTest, TcpEndpointListedOpenedAndAnswered)
{
    TestLine com1;
    MapPorts({{1, com1.slavePath()}, {5, "tcp-listen:127.0.0.1:0"}});
    WriteProfileStrings("conn.ini", "Config", {{"PORT_232", "5"}, {"val232_10", "1F4"}});
    WSADATA wsa {};
    ASSERT_EQ(0, ::WSAStartup(MAKEWORD(2, 2), &wsa));
    std::vector<std::string> list232;
    std::string tip232, pane232, endpoint;
    std::string reply;
    RunDialog([&](HWND dlg) {
        Eventually([&] { return ListEntries(::GetDlgItem(dlg, IDC_COMBO_PORT232)).size() == 2; });
        list232 = ListEntries(::GetDlgItem(dlg, IDC_COMBO_PORT232));
        tip232 = TipOf(dlg, ::GetDlgItem(dlg, IDC_COMBO_PORT232));
        Eventually([&] { return !g_link232.Endpoint().empty(); });
        endpoint = g_link232.Endpoint();
        const int port = std::stoi(endpoint.substr(endpoint.rfind(':') + 1));
        const SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<u_short>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const DWORD wait = 5000;
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
        if (::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            const char request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x10, 0x44, 0x06};
            ::send(client, request, sizeof request, 0);
            char buffer[64];
            int got = 0;
            while (reply.size() < 37 && (got = ::recv(client, buffer, sizeof buffer, 0)) > 0)
                reply.append(buffer, static_cast<std::size_t>(got));
        }
        ::closesocket(client);
        Eventually([&] { return Text(::GetDlgItem(dlg, IDC_LOG232)).find("发送") != std::string::npos; });
        pane232 = Text(::GetDlgItem(dlg, IDC_LOG232));
        ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
    });
    ::WSACleanup();
    EXPECT_EQ((std::vector<std::string> {"1", "5"}), list232);
    EXPECT_EQ("tcp-listen 127.0.0.1:0", tip232); // as conn.ini writes it
    EXPECT_EQ(0u, endpoint.find("tcp-listen 127.0.0.1:")) << endpoint;
    ASSERT_EQ(37u, reply.size());
    EXPECT_EQ("\x01\x03\x20", reply.substr(0, 3));
    EXPECT_EQ("\x01\xF4", reply.substr(21, 2)); // channel 10
    EXPECT_NE(std::string::npos, pane232.find("COM5: " + endpoint + "\r")) << pane232; // where it listens, as bound
    EXPECT_NE(std::string::npos, pane232.find(" 收到数据：01 03 00 00 00 10 44 06 \r")) << pane232;
}

std::vector<std::string> ListBoxEntries(HWND list)
{
    return ListEntries(list, LB_GETCOUNT, LB_GETTEXT);
}

struct FaultFields {
    const char* target;
    int kind;  // its row in the list: silent, delay, badcrc, wrongaddr, exception, ...
    const char* argument;
    int limit; // until cleared, count, seconds
    const char* limitText;
};

// Fills the fault window's fields and presses its Arm button; what it says.
std::string ArmInFaultWindow(HWND faults, const FaultFields& in)
{
    ::SetDlgItemTextW(faults, IDC_FAULT_TARGET, Widen(in.target).c_str());
    ::SendDlgItemMessageW(faults, IDC_FAULT_KIND, CB_SETCURSEL, static_cast<WPARAM>(in.kind), 0);
    ::SetDlgItemTextW(faults, IDC_FAULT_ARGUMENT, Widen(in.argument).c_str());
    ::SendDlgItemMessageW(faults, IDC_FAULT_LIMIT, CB_SETCURSEL, static_cast<WPARAM>(in.limit), 0);
    ::SetDlgItemTextW(faults, IDC_FAULT_LIMIT_TEXT, Widen(in.limitText).c_str());
    ::SendMessageW(faults, WM_COMMAND, MAKEWPARAM(IDC_FAULT_ARM, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(faults, IDC_FAULT_ARM)));
    return Text(::GetDlgItem(faults, IDC_FAULT_ERROR));
}

// The system menu's fault window arms on the table the control channel
// uses, refuses with the control channel's sentences and arms nothing then,
// shows a fault armed elsewhere by its own refresh, clears the selected one,
// and is only hidden by its close box. Tab walks it, though the main dialog's
// modal loop runs.
TEST_F(DialogTest, FaultWindowArmsRefusesAndClears)
{
    std::string error;
    const auto automation = Automation::Create({}, g_panel, g_replies, error);
    ASSERT_TRUE(automation) << error;
    automation->Attach();
    const auto armed = [&] { return automation->faults().Armed(FaultTable::Clock::now()); };
    std::vector<std::string> refusals, armedListed, afterClear;
    std::size_t armedAfterRefusals = 99;
    std::string armError;
    bool shown = false, hiddenByClose = false, seenWithoutClick = false, listFocused = false, tabbed = false;
    RunDialog(
        [&](HWND dlg) {
            ::PostMessageW(dlg, WM_SYSCOMMAND, kMenuFaults, 0); // the menu item 故障(&F)...
            HWND faults = nullptr;
            shown = Eventually([&] { return (faults = ::FindWindowW(L"#32770", L"故障")) && ::IsWindowVisible(faults); });
            if (!shown) {
                ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            // Tab reaches it inside the main dialog's modal loop: the focus
            // walks from the list, its first tab stop, to the next control.
            const auto focus = [&] {
                GUITHREADINFO info {};
                info.cbSize = sizeof info;
                ::GetGUIThreadInfo(::GetWindowThreadProcessId(faults, nullptr), &info);
                return info.hwndFocus;
            };
            listFocused = Eventually([&] { return focus() == ::GetDlgItem(faults, IDC_FAULT_LIST); });
            ::PostMessageW(focus(), WM_KEYDOWN, VK_TAB, 0);
            tabbed = Eventually([&] { return focus() == ::GetDlgItem(faults, IDC_FAULT_CLEAR_ONE); });
            for (const FaultFields& in : {FaultFields {"485:300", 0, "", 0, ""}, FaultFields {"232", 1, "", 0, ""},
                                          FaultFields {"485:5", 0, "", 1, "0"}})
                refusals.push_back(ArmInFaultWindow(faults, in));
            armedAfterRefusals = armed().size();
            armError = ArmInFaultWindow(faults, {" 232 ", 4, "4", 1, "1"});
            ArmInFaultWindow(faults, {"485:5", 0, "", 2, "60"});
            const HWND list = ::GetDlgItem(faults, IDC_FAULT_LIST);
            armedListed = ListBoxEntries(list);
            automation->faults().Arm(*ParseFaultTarget("485:7"), *ParseFault({"badcrc"}, error), FaultTable::Clock::now());
            seenWithoutClick = Eventually([&] { return ListBoxEntries(list).size() == 3; });
            ::SendMessageW(list, LB_SETCURSEL, 0, 0);
            ::SendMessageW(faults, WM_COMMAND, MAKEWPARAM(IDC_FAULT_CLEAR_ONE, BN_CLICKED),
                           reinterpret_cast<LPARAM>(::GetDlgItem(faults, IDC_FAULT_CLEAR_ONE)));
            afterClear = ListBoxEntries(list);
            ::PostMessageW(faults, WM_CLOSE, 0, 0);
            hiddenByClose = Eventually([&] { return !::IsWindowVisible(faults) && ::IsWindow(faults); });
            ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
        },
        automation.get());
    ASSERT_TRUE(shown);
    EXPECT_TRUE(listFocused);
    EXPECT_TRUE(tabbed);
    EXPECT_EQ((std::vector<std::string> {"the target is 232 or 485:ADDR (0-255)", "delay takes a whole number from 0 to 60000",
                                         "count must be a whole number from 1"}),
              refusals);
    EXPECT_EQ(0u, armedAfterRefusals);
    EXPECT_EQ("", armError);
    ASSERT_EQ(2u, armedListed.size());
    EXPECT_EQ("#1  232  exception 4 count=1", armedListed[0]);
    EXPECT_EQ("#2  485:5  silent for=60", armedListed[1]);
    EXPECT_TRUE(seenWithoutClick);
    EXPECT_EQ((std::vector<std::string> {"#2  485:5  silent for=60", "#3  485:7  badcrc"}), afterClear);
    EXPECT_TRUE(hiddenByClose);
    ASSERT_EQ(2u, armed().size());
    EXPECT_EQ("silent for=60", FaultText(armed()[0].fault));
}

// The text after the tab of the figures window's row `label` under
// `heading`; "" when the window has no such row.
std::string FigureText(const std::vector<std::string>& rows, const std::string& heading, const std::string& label)
{
    bool under = false;
    for (const std::string& row : rows) {
        const std::size_t tab = row.find('\t');
        if (tab == std::string::npos)
            under = row == heading;
        else if (under && row.compare(0, tab, label) == 0)
            return row.substr(tab + 1);
    }
    return "";
}

// The system menu's figures window counts the backend's polls per line and
// per address by its own refresh, 重置 starts them again, and its close box
// only hides it.
TEST_F(DialogTest, FiguresWindowCountsPollsAndResets)
{
    TestLine com3, com12;
    MapPorts({{3, com3.slavePath()}, {12, com12.slavePath()}});
    WriteProfileStrings("conn.ini", "Config", {{"PORT_232", "3"}, {"PORT_485", "12"}, {"val485_Addr1", "7"}});
    AutomationOptions options;
    options.measure = true; // as palisor.exe keeps them
    std::string error;
    const auto automation = Automation::Create(options, g_panel, g_replies, error);
    ASSERT_TRUE(automation) << error;
    automation->Attach();
    std::vector<std::string> before, counted, afterReset;
    std::size_t reply232 = 0, reply485 = 0;
    bool shown = false, seen = false, hiddenByClose = false;
    RunDialog(
        [&](HWND dlg) {
            ::PostMessageW(dlg, WM_SYSCOMMAND, kMenuFigures, 0); // the menu item 后台统计(&B)...
            HWND figures = nullptr;
            shown = Eventually([&] { return (figures = ::FindWindowW(L"#32770", L"后台统计")) && ::IsWindowVisible(figures); });
            if (!shown) {
                ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            const HWND list = ::GetDlgItem(figures, IDC_FIGURES_LIST);
            before = ListBoxEntries(list);
            for (int pane : {IDC_LOG232, IDC_LOG485}) // both ports open
                Eventually([&] { return Text(::GetDlgItem(dlg, pane)).find("成功") != std::string::npos; });
            for (int i = 0; i < 2; ++i) {
                com3.Write({0x01, 0x03, 0x00, 0x00, 0x00, 0x10, 0x44, 0x06});
                reply232 += com3.Read(37).size();
            }
            com12.Write({0x07, 0x03, 0x00, 0x00, 0x00, 0x0E, 0xC4, 0x68});
            reply485 = com12.Read(33).size();
            seen = Eventually([&] {
                const auto rows = ListBoxEntries(list);
                return FigureText(rows, "232 线路", "轮询次数") == "2" && FigureText(rows, "485 地址 7", "轮询次数") == "1";
            });
            counted = ListBoxEntries(list);
            ::SendMessageW(figures, WM_COMMAND, MAKEWPARAM(IDC_FIGURES_RESET, BN_CLICKED),
                           reinterpret_cast<LPARAM>(::GetDlgItem(figures, IDC_FIGURES_RESET)));
            afterReset = ListBoxEntries(list);
            ::PostMessageW(figures, WM_CLOSE, 0, 0);
            hiddenByClose = Eventually([&] { return !::IsWindowVisible(figures) && ::IsWindow(figures); });
            ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
        },
        automation.get());
    ASSERT_TRUE(shown);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(0u, before[0].find("统计开始\t")) << before[0];
    EXPECT_EQ("0", FigureText(before, "232 线路", "轮询次数"));
    EXPECT_EQ("—", FigureText(before, "232 线路", "轮询间隔（毫秒）"));
    EXPECT_EQ(37u * 2, reply232);
    EXPECT_EQ(33u, reply485);
    EXPECT_TRUE(seen) << ::testing::PrintToString(counted);
    EXPECT_EQ("1", FigureText(counted, "485 线路", "轮询次数"));
    EXPECT_EQ(0u, FigureText(counted, "232 线路", "轮询间隔（毫秒）").find("平均 "));
    EXPECT_EQ("0", FigureText(afterReset, "232 线路", "轮询次数"));
    EXPECT_EQ("", FigureText(afterReset, "485 地址 7", "轮询次数")); // polled no more since
    EXPECT_EQ(0u, automation->figures().Of(232, std::nullopt).polls);
    EXPECT_TRUE(hiddenByClose);
}

TEST_F(DialogTest, OpenStoresTheListTextAndNoPortsMeansNoLines)
{
    TestLine com3;
    MapPorts({{3, com3.slavePath()}});
    std::string pane232Before, pane232After;
    const INT_PTR result = RunDialog([&](HWND dlg) {
        pane232Before = Text(::GetDlgItem(dlg, IDC_LOG232));
        const HWND list = ::GetDlgItem(dlg, IDC_COMBO_PORT232);
        Eventually([&] { return ::SendMessageW(list, CB_GETCOUNT, 0, 0) > 0; });
        ::SendMessageW(list, CB_SETCURSEL, 0, 0);
        ::SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDC_BTN_OPEN232, BN_CLICKED), reinterpret_cast<LPARAM>(list));
        Eventually([&] { return !(pane232After = Text(::GetDlgItem(dlg, IDC_LOG232))).empty(); });
        ::PostMessageW(dlg, WM_COMMAND, IDOK, 0); // Enter
    });
    EXPECT_EQ(IDOK, result);
    EXPECT_EQ("", pane232Before); // nothing stored: no port, no line
    EXPECT_EQ(0u, pane232After.find("打开串口3成功\r"));
    EXPECT_EQ(std::string::npos, pane232After.find("打开", 1));
    EXPECT_EQ("3", ReadProfileString("conn.ini", "Config", "PORT_232"));
    EXPECT_EQ("", ReadProfileString("conn.ini", "Config", "PORT_485"));
    EXPECT_TRUE(ProbeSerialDevice(com3.slavePath()));
}

// The dialog's thread held by a task that waits for the operator: polls are
// still answered with the stored values; the pane lines come once the thread
// is free again, in order.
TEST_F(DialogTest, PollsAreAnsweredWhileTheDialogThreadIsHeld)
{
    TestLine com3;
    MapPorts({{3, com3.slavePath()}});
    WriteProfileStrings("conn.ini", "Config", {{"PORT_232", "3"}, {"val232_1", "1234"}});
    const Bytes poll = {0x01, 0x03, 0x00, 0x00, 0x00, 0x10, 0x44, 0x06};
    constexpr int kPolls = 3;
    std::vector<Bytes> replies;
    std::string pane;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, release = false;

    RunDialog([&](HWND dlg) {
        auto* hold = new std::function<void()>([&] {
            std::unique_lock<std::mutex> lock(mutex);
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
        ::PostMessageW(dlg, UiThread::WM_RUN_TASK, 0, reinterpret_cast<LPARAM>(hold)); // the dialog owns it now
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return held; });
        }
        for (int i = 0; i < kPolls; ++i) {
            com3.Write(poll);
            replies.push_back(com3.Read(37));
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        changed.notify_all();
        Eventually([&] {
            pane = Text(::GetDlgItem(dlg, IDC_LOG232));
            std::size_t sent = 0;
            for (std::size_t at = pane.find("发送"); at != std::string::npos; at = pane.find("发送", at + 1))
                ++sent;
            return sent == kPolls;
        });
        ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
    });

    ASSERT_EQ(std::size_t(kPolls), replies.size());
    for (const Bytes& reply : replies) {
        ASSERT_EQ(37u, reply.size());
        EXPECT_EQ((Bytes {0x01, 0x03, 0x20, 0x12, 0x34}), Bytes(reply.begin(), reply.begin() + 5));
        EXPECT_EQ(Crc16Modbus(reply.data(), 35), reply[35] | reply[36] << 8);
    }
    EXPECT_EQ(0u, pane.find("打开串口3成功\r")) << pane;
    std::size_t at = 0;
    for (int i = 0; i < kPolls; ++i) { // receive line, then sent line, each time
        at = pane.find(" 收到数据：01 03 00 00 00 10 44 06 \r", at);
        ASSERT_NE(std::string::npos, at) << pane;
        at = pane.find(" 发送：01 03 20 12 34 ", at);
        ASSERT_NE(std::string::npos, at) << pane;
    }
    EXPECT_EQ("12 34", ReadProfileString("conn.ini", "Config", "val232_1"));
}

// The dialog's children and where they are in its client area.
std::vector<std::pair<HWND, RECT>> ChildRects(HWND dialog)
{
    std::vector<std::pair<HWND, RECT>> rects;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        RECT r {};
        ::GetWindowRect(child, &r);
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        rects.emplace_back(child, r);
    }
    return rects;
}

// Enter and Escape typed in a value field (a channel, an address that takes
// digits only, a device value) keep the value and the dialog; the close box
// still ends it. The dialog fits the work area of a 1366 x 768
// screen with a 40 px task bar: at 728 px high every control is inside it,
// and no two controls that stand apart in the template touch.
TEST_F(DialogTest, KeysInAValueFieldAndAShortScreen)
{
    MapPorts({});
    bool openAfterKeys = false;
    std::string typed, panelText;
    SIZE full {}, shortened {};
    std::vector<std::pair<HWND, RECT>> before, after;
    RECT client {};
    const INT_PTR result = RunDialog([&](HWND dlg) {
        const HWND field = ::GetDlgItem(dlg, IDC_EDIT_CH1);
        ::SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"12 34")); // as typed: EN_CHANGE
        for (const int id : {IDC_EDIT_ADDR3, IDC_EDIT_VALUE6, IDC_EDIT_CH1}) {
            const HWND focus = ::GetDlgItem(dlg, id);
            // Posted as the keys are, so each field has the focus when its keys come.
            ::PostMessageW(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(focus), TRUE);
            for (const WPARAM key : {VK_RETURN, VK_ESCAPE}) {
                ::PostMessageW(focus, WM_KEYDOWN, key, 1);
                ::PostMessageW(focus, WM_KEYUP, key, 0xC0000001);
            }
        }
        // A task posted after the keys runs once the dialog has handled them.
        std::promise<void> handled;
        auto* marker = new std::function<void()>([&] { handled.set_value(); });
        ::PostMessageW(dlg, UiThread::WM_RUN_TASK, 0, reinterpret_cast<LPARAM>(marker)); // the dialog owns it now
        openAfterKeys = handled.get_future().wait_for(kDeadline) == std::future_status::ready && ::IsWindowVisible(dlg);
        typed = Text(field);
        panelText = g_panel.ChannelText(1);

        RECT window {};
        ::GetWindowRect(dlg, &window);
        full = {window.right - window.left, window.bottom - window.top};
        before = ChildRects(dlg);
        ::SetWindowPos(dlg, nullptr, 0, 0, full.cx, 728, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        ::GetWindowRect(dlg, &window);
        shortened = {window.right - window.left, window.bottom - window.top};
        ::GetClientRect(dlg, &client);
        after = ChildRects(dlg);
        ::PostMessageW(dlg, WM_CLOSE, 0, 0); // the close box
    });

    EXPECT_EQ(IDCANCEL, result);
    EXPECT_TRUE(openAfterKeys) << "Enter or Escape in a value field ended the dialog";
    EXPECT_EQ("12 34", typed);
    EXPECT_EQ("12 34", panelText);
    std::printf("dialog: %ld x %ld px as the template makes it, %ld x %ld px at the shortest asked (728)\n", full.cx,
                full.cy, shortened.cx, shortened.cy);
    EXPECT_EQ(728, shortened.cy);
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        const RECT& r = after[i].second;
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom)
            << "control " << ::GetDlgCtrlID(after[i].first) << " is outside the client area";
        for (std::size_t j = i + 1; j < after.size(); ++j) {
            RECT was {}, is {};
            if (!::IntersectRect(&was, &before[i].second, &before[j].second)) {
                EXPECT_FALSE(::IntersectRect(&is, &r, &after[j].second))
                    << "controls " << ::GetDlgCtrlID(after[i].first) << " and " << ::GetDlgCtrlID(after[j].first);
            }
        }
    }
}

// Dispatches what the test thread's windows are sent until `done` holds or
// the deadline passes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline)
{
    const auto end = Clock::now() + deadline;
    while (!done() && Clock::now() < end) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
    }
    return done();
}

UiThread* g_timerUi = nullptr;
int g_refreshes = 0;

// As the dialog routes WM_TIMER: its scenario refresh (0xF000) first, then
// the UI thread's tasks for later.
LRESULT CALLBACK TimerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER && wParam == 0xF000) {
        ++g_refreshes;
        return 0;
    }
    if (g_timerUi && g_timerUi->Handle(message, wParam, lParam))
        return 0;
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// Tasks for later keep running long after more of them than there are timer
// ids below the dialog's own timer have come and gone, beside that timer.
TEST(UiThread, TasksForLaterOutlastTheTimerIds)
{
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = &TimerWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"PalisorTimerTest";
    ASSERT_NE(0, ::RegisterClassW(&windowClass));
    const HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                          windowClass.hInstance, nullptr);
    ASSERT_NE(nullptr, window);
    UiThread ui;
    ui.Attach(window);
    g_timerUi = &ui;
    ASSERT_NE(0u, ::SetTimer(window, 0xF000, 50, nullptr));
    // 48 batches of 1024: more than the 40,960 ids from 0x5000 to 0xF000.
    constexpr int kBatch = 1024, kBatches = 48;
    int ran = 0;
    for (int batch = 1; batch <= kBatches; ++batch) {
        for (int i = 0; i < kBatch; ++i)
            ASSERT_TRUE(ui.Later(0, [&] { ++ran; }));
        ASSERT_TRUE(PumpUntil([&] { return ran == batch * kBatch; })) << "batch " << batch << ": " << ran << " ran";
    }
    const int refreshes = g_refreshes;
    EXPECT_TRUE(PumpUntil([&] { return g_refreshes > refreshes; })) << "the dialog's own timer stopped";
    ui.Detach();
    g_timerUi = nullptr;
    ::DestroyWindow(window);
    ::UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance);
}

// A hidden pane control, as the dialog's log panes are made.
HWND NewLogControl()
{
    ::LoadLibraryW(L"riched20.dll");
    return ::CreateWindowExW(0, L"RichEdit20W", L"", WS_POPUP | ES_MULTILINE | WS_VSCROLL | WS_HSCROLL, 0, 0, 300, 200,
                             nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

// The pane keeps the newest lines, dropping the oldest a batch at a time,
// and the operator's selection stays on the text it was on while they go.
TEST(RichLogPane, KeepsTheNewestLinesAndTheSelection)
{
    const HWND edit = NewLogControl();
    ASSERT_NE(nullptr, edit);
    UiThread ui;
    RichLogPane pane;
    pane.Attach(edit, ui);
    constexpr int kFirstKept = RichLogPane::kTrimLines + 2; // the first line after the first batch goes
    for (int i = 1; i <= kFirstKept; ++i)
        pane.AppendLine("line " + std::to_string(i) + "\r\n");
    pane.Flush();
    const std::string kept = "line " + std::to_string(kFirstKept);
    // The control counts a line end as one character; its window text has
    // CR LF.
    const std::string shown = Text(edit);
    const std::size_t shownAt = shown.find(kept + "\r");
    const LONG at = static_cast<LONG>(shownAt - std::count(shown.begin(), shown.begin() + shownAt, '\n'));
    CHARRANGE selection {at, at + static_cast<LONG>(kept.size())};
    ::SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&selection));
    constexpr int kLast = RichLogPane::kMaxLines + RichLogPane::kTrimLines;
    for (int i = kFirstKept + 1; i <= kLast + 1; ++i) {
        if (i == kLast + 1) { // full to the brim: nothing has gone yet
            pane.Flush();
            EXPECT_EQ(0u, Text(edit).find("line 1\r"));
        }
        pane.AppendLine("line " + std::to_string(i) + "\r\n");
        if (i % 1000 == 0)
            pane.Flush(); // as the pane's timer would, between batches
    }
    pane.Flush();

    const std::string text = Text(edit);
    EXPECT_EQ(0u, text.find(kept + "\r")); // the oldest batch went
    EXPECT_EQ(std::string::npos, text.find("line 1\r"));
    EXPECT_NE(std::string::npos, text.find("line " + std::to_string(kLast + 1) + "\r"));
    ::SendMessageW(edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&selection));
    EXPECT_EQ(0, selection.cpMin); // still on the same line
    EXPECT_EQ(static_cast<LONG>(kept.size()), selection.cpMax);
    ::DestroyWindow(edit);
}

// Figures, no verdict: what a flush of a few new lines costs once the pane
// is full, as under steady polling (scripts/test-wine.sh -R dialog_test -V).
TEST(RichLogPane, LogPaneCostWhenFull)
{
    const HWND edit = NewLogControl();
    ASSERT_NE(nullptr, edit);
    UiThread ui;
    RichLogPane pane;
    pane.Attach(edit, ui);
    const std::string line = "12:00:00.000 收到数据：01 03 00 00 00 10 44 06 \r\n";
    for (int i = 1; i <= RichLogPane::kMaxLines; ++i) {
        pane.AppendLine(line);
        if (i % 1000 == 0)
            pane.Flush();
    }
    constexpr int kFlushes = 400, kLinesPerFlush = 4;
    double total = 0, longest = 0;
    for (int f = 0; f < kFlushes; ++f) {
        for (int i = 0; i < kLinesPerFlush; ++i)
            pane.AppendLine(line);
        const auto start = Clock::now();
        pane.Flush();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        total += ms;
        longest = std::max(longest, ms);
    }
    std::printf("log pane at %d lines: %d flushes of %d lines, mean %.2f ms, longest %.2f ms, total %.0f ms\n",
                RichLogPane::kMaxLines, kFlushes, kLinesPerFlush, total / kFlushes, longest, total);
    EXPECT_NE(std::string::npos, Text(edit).find(line.substr(0, line.size() - 1)));
    ::DestroyWindow(edit);
}

} // namespace
