#include "win32/palisor_dlg.h"

#include "control/automation.h"
#include "control/window_menu.h"
#include "res/resource.h"
#include "responders/channel_wiring.h"
#include "serial/port_map.h"
#include "serial/serial_port.h"
#include "settings/control_ids.h"
#include "settings/settings.h"
#include "settings/utf16_win32.h"
#include "win32/about_dlg.h"

#include <commctrl.h>
#include <commdlg.h>
#include <cstring>
#include <cwchar>
#include <dbt.h>

#include <algorithm>
#include <set>

namespace {

constexpr UINT_PTR kScenarioTimer = 0xF000; // clear of the UI thread's timers (0x5000 to 0xEFFF)
constexpr UINT kDrivenRefreshMs = 250;

HINSTANCE Instance()
{
    return ::GetModuleHandleW(nullptr);
}

HICON LoadAppIcon(int sizeMetricX, int sizeMetricY)
{
    return static_cast<HICON>(::LoadImageW(Instance(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                           ::GetSystemMetrics(sizeMetricX), ::GetSystemMetrics(sizeMetricY),
                                           LR_SHARED));
}

std::string WindowText(HWND window)
{
    const int length = ::GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = ::GetWindowTextW(window, text.data(), length + 1);
    return Narrow(text.data(), static_cast<std::size_t>(got));
}

} // namespace

CPalisorDlg::CPalisorDlg(Automation& automation)
    : m_automation(automation), m_icon(LoadAppIcon(SM_CXICON, SM_CYICON)), m_smallIcon(LoadAppIcon(SM_CXSMICON, SM_CYSMICON)),
      m_fields(g_panel, m_ui, [this](int id, const std::string& text) { ShowFieldText(id, text); })
{
}

INT_PTR CPalisorDlg::DoModal()
{
    return ::DialogBoxParamW(Instance(), MAKEINTRESOURCEW(IDD_MAIN), nullptr, &CPalisorDlg::DialogProc,
                             reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CPalisorDlg::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(hWnd, DWLP_USER, lParam);
        auto* self = reinterpret_cast<CPalisorDlg*>(lParam);
        self->m_hWnd = hWnd;
        return self->OnInitDialog();
    }
    auto* self = reinterpret_cast<CPalisorDlg*>(::GetWindowLongPtrW(hWnd, DWLP_USER));
    INT_PTR result = FALSE;
    if (!self || !self->OnMessage(message, wParam, lParam, result))
        return FALSE; // the dialog manager's default handling
    return result;
}

bool CPalisorDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result)
{
    result = TRUE;
    switch (message) {
    case WM_SYSCOMMAND:
        return OnSysCommand(static_cast<UINT>(wParam)); // move, size, minimise, close: the default
    case WM_INITMENUPOPUP:
        if (HIWORD(lParam)) // the system menu: stopping needs a scenario that runs
            ::EnableMenuItem(reinterpret_cast<HMENU>(wParam), kMenuStopScenario,
                             MF_BYCOMMAND | (m_automation.scenario().Name().empty() ? MF_GRAYED : MF_ENABLED));
        return false;
    case WM_TIMER:
        if (wParam != kScenarioTimer)
            return m_ui.Handle(message, wParam, lParam); // its tasks for later
        m_fields.ShowAll();
        return true;
    case WM_CLOSE: // the close box, Alt+F4, a task manager: whatever has the focus
        OnEnd(IDCANCEL);
        return true;
    case WM_SIZE:
        if (wParam != SIZE_MINIMIZED)
            Layout(HIWORD(lParam));
        return false;
    case WM_GETMINMAXINFO:
        LimitSize(*reinterpret_cast<MINMAXINFO*>(lParam));
        return true;
    case WM_PAINT:
        return OnPaint();
    case WM_QUERYDRAGICON:
        result = reinterpret_cast<INT_PTR>(OnQueryDragIcon());
        return true;
    case WM_COMMAND:
        return OnCommand(LOWORD(wParam), HIWORD(wParam));
    case WM_DEVICECHANGE:
        if (wParam == DBT_DEVNODES_CHANGED || wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)
            StartScan();
        result = TRUE;
        return true;
    case WM_DESTROY:
        OnDestroy();
        return false;
    default:
        return m_ui.Handle(message, wParam, lParam);
    }
}

bool CPalisorDlg::OnCommand(WORD id, WORD code)
{
    if (id == IDOK || id == IDCANCEL) { // IDCANCEL is the Close button, IDC_BTN_CLOSE
        // Enter or Escape in a value field: the operator is typing a value,
        // which the field keeps, and the dialog stays. A click on Close
        // gives the button the focus first.
        if (!FocusInValueField())
            OnEnd(id);
        return true;
    }
    if (code == EN_CHANGE && !m_showing) // each keystroke in a value field goes into the panel
        return m_fields.Edited(id, WindowText(::GetDlgItem(m_hWnd, id)));
    if (code == EN_KILLFOCUS && !m_ended && m_fields.TextOf(id)) {
        m_fields.ShowAll(); // the field left shows what the replies made of its text
        return true;
    }
    if (code == CBN_SELCHANGE && (id == IDC_COMBO_PORT232 || id == IDC_COMBO_PORT485)) {
        ShowDeviceTip(::GetDlgItem(m_hWnd, id));
        return true;
    }
    if (code != BN_CLICKED)
        return false;
    switch (id) {
    case IDC_BTN_OPEN232:
        OnOpen232();
        return true;
    case IDC_BTN_SEND232:
        OnSend232();
        return true;
    case IDC_BTN_OPEN485:
        OnOpen485();
        return true;
    default:
        return false;
    }
}

BOOL CPalisorDlg::OnInitDialog()
{
    AddAboutItem();
    RecordLayout();
    FitWorkArea();
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));

    m_ui.Attach(m_hWnd);
    m_log232.Attach(::GetDlgItem(m_hWnd, IDC_LOG232), m_ui);
    m_log485.Attach(::GetDlgItem(m_hWnd, IDC_LOG485), m_ui);
    m_portList232 = ::GetDlgItem(m_hWnd, IDC_COMBO_PORT232);
    m_portList485 = ::GetDlgItem(m_hWnd, IDC_COMBO_PORT485);

    // Said once, then no settings; a second [Config] section, read past, too.
    std::string said = SettingsFileRefusal();
    said = said.empty() ? SettingsFileWarning() : said + ": no setting is read or saved";
    if (!said.empty())
        for (RichLogPane* pane : {&m_log232, &m_log485})
            pane->AppendLine(said + "\r\n");
    AttachChannels(m_log232, m_log485, m_ui);
    AddPortTips();
    // The stored values are in the panel before a port opens, and the stored
    // ports open before the scan (which lists them as ours); one that does
    // not open keeps its key and is retried.
    OpenStoredChannels();
    StartScan();
    m_fields.ShowDriven({[this](int id, bool driven) { MarkDriven(id, driven); },
                         [this](bool running) { ShowScenario(running); }});
    m_fields.Bind();
    return TRUE; // the focus goes to the first tab stop, the Close button
}

void CPalisorDlg::AddAboutItem()
{
    const HMENU menu = ::GetSystemMenu(m_hWnd, FALSE);
    if (!menu)
        return;
    const wchar_t* text = nullptr;
    const int length = ::LoadStringW(Instance(), IDS_ABOUTBOX, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0)
        return;
    const std::wstring item(text, static_cast<std::size_t>(length));
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, kMenuFaults, Widen(kMenuFaultsText).c_str());
    ::AppendMenuW(menu, MF_STRING, kMenuFigures, Widen(kMenuFiguresText).c_str());
    ::AppendMenuW(menu, MF_STRING, kMenuLoadScenario, Widen(kMenuLoadScenarioText).c_str());
    ::AppendMenuW(menu, MF_STRING, kMenuStopScenario, L"停止场景(&T)");
    ::AppendMenuW(menu, MF_STRING, kMenuAbout, item.c_str());
}

void CPalisorDlg::OnLoadScenario()
{
    wchar_t file[MAX_PATH] = L"";
    OPENFILENAMEW dialog {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = m_hWnd;
    dialog.lpstrFilter = L"场景文件 (*.toml)\0*.toml\0所有文件 (*.*)\0*.*\0";
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrTitle = L"加载场景";
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (::GetOpenFileNameW(&dialog))
        LoadScenarioFile(Narrow(file, std::wcslen(file)));
}

std::string CPalisorDlg::LoadScenarioFile(const std::string& path)
{
    const std::string error = m_automation.scenario().Load(path);
    if (!error.empty())
        ::MessageBoxW(m_hWnd, Widen("场景文件未加载：\n" + error).c_str(), L"加载场景", MB_OK | MB_ICONWARNING);
    m_fields.ShowAll();
    return error;
}

void CPalisorDlg::OnStopScenario()
{
    m_automation.scenario().Stop();
    m_fields.ShowAll();
}

CFaultDlg* CPalisorDlg::OnFaults()
{
    if (!m_faultDlg)
        m_faultDlg = std::make_unique<CFaultDlg>(m_automation.faults());
    return m_faultDlg->Show(m_hWnd) ? m_faultDlg.get() : nullptr;
}

CFiguresDlg* CPalisorDlg::OnFigures()
{
    if (!m_figuresDlg)
        m_figuresDlg = std::make_unique<CFiguresDlg>(m_automation.figures());
    return m_figuresDlg->Show(m_hWnd) ? m_figuresDlg.get() : nullptr;
}

void CPalisorDlg::MarkDriven(int id, bool driven)
{
    const HWND field = ::GetDlgItem(m_hWnd, id);
    const bool readOnly = field && (::GetWindowLongW(field, GWL_STYLE) & ES_READONLY) != 0;
    if (field && readOnly != driven)
        ::SendMessageW(field, EM_SETREADONLY, driven, 0);
}

// The title names the running scenario and its time; the driven fields are
// looked at again a few times a second while it runs, never otherwise.
void CPalisorDlg::ShowScenario(bool running)
{
    std::string title = "Palisor";
    const auto elapsed = m_automation.scenario().Elapsed(ScenarioSlot::Clock::now());
    if (running && elapsed)
        title += " - 场景 " + m_automation.scenario().Name() + " 运行中 " + ElapsedClockText(*elapsed);
    if (WindowText(m_hWnd) != title)
        ::SetWindowTextW(m_hWnd, Widen(title).c_str());
    if (running && !m_scenarioTimer)
        m_scenarioTimer = ::SetTimer(m_hWnd, kScenarioTimer, kDrivenRefreshMs, nullptr) != 0;
    else if (!running && m_scenarioTimer) {
        ::KillTimer(m_hWnd, kScenarioTimer);
        m_scenarioTimer = false;
    }
}

// The lists are filled by a scan off this thread (a Bluetooth port takes
// seconds to open), at start and whenever devices come or go.
void CPalisorDlg::StartScan()
{
    if (m_scanning) {
        m_rescan = true;
        return;
    }
    m_scanning = true;
    m_rescan = false;
    const std::set<int> stored {StoredPortNumber(ReadSetting("PORT_232")), StoredPortNumber(ReadSetting("PORT_485"))};
    std::set<int> held; // ours: a probe would find them busy
    for (const CChannelLink* link : {&g_link232, &g_link485})
        if (link->m_pPort)
            held.insert(link->m_pPort->m_nPort);
    m_scanner.Start(PortCandidates(LoadComPortMap(), stored), held, [this](std::vector<ScannedPort> ports) {
        m_ui.Post([this, ports = std::move(ports)] { OnScanDone(ports); });
    });
}

void CPalisorDlg::OnScanDone(const std::vector<ScannedPort>& ports)
{
    m_scanning = false;
    FillPortLists(ports);
    if (m_rescan)
        StartScan();
}

// Each list keeps the entry it shows; an empty one shows the stored port.
void CPalisorDlg::FillPortLists(const std::vector<ScannedPort>& ports)
{
    const std::pair<HWND, const char*> lists[] = {{m_portList232, "PORT_232"}, {m_portList485, "PORT_485"}};
    for (const auto& [list, key] : lists) {
        std::string shown = WindowText(list);
        if (shown.empty())
            shown = ReadSetting(key);
        ::SendMessageW(list, CB_RESETCONTENT, 0, 0);
        for (std::size_t i = 0; i < ports.size(); ++i) {
            const std::string text = std::to_string(ports[i].number);
            ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(text).c_str()));
            if (text == shown)
                ::SendMessageW(list, CB_SETCURSEL, i, 0);
        }
    }
    m_portDevices.clear();
    for (HWND list : {m_portList232, m_portList485})
        for (const ScannedPort& port : ports)
            m_portDevices[list].push_back(DeviceDisplayName(port.device)); // a TCP endpoint: its address
    for (HWND list : {m_portList232, m_portList485})
        ShowDeviceTip(list);
}

// Each port list tells, as its tooltip, the device its entry stands for.
void CPalisorDlg::AddPortTips()
{
    m_tips = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, Instance(), nullptr);
    if (!m_tips)
        return;
    for (HWND list : {m_portList232, m_portList485}) {
        TOOLINFOW tool {};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = m_hWnd;
        tool.uId = reinterpret_cast<UINT_PTR>(list);
        tool.lpszText = const_cast<wchar_t*>(L"");
        ::SendMessageW(m_tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        ShowDeviceTip(list);
    }
}

void CPalisorDlg::ShowDeviceTip(HWND list)
{
    if (!m_tips)
        return;
    const LRESULT index = ::SendMessageW(list, CB_GETCURSEL, 0, 0);
    const std::vector<std::string>& devices = m_portDevices[list];
    const bool listed = index >= 0 && static_cast<std::size_t>(index) < devices.size();
    const std::wstring device = listed ? Widen(devices[static_cast<std::size_t>(index)]) : std::wstring();
    TOOLINFOW tool {};
    tool.cbSize = sizeof tool;
    tool.hwnd = m_hWnd;
    tool.uId = reinterpret_cast<UINT_PTR>(list);
    tool.lpszText = const_cast<wchar_t*>(device.c_str());
    ::SendMessageW(m_tips, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

bool CPalisorDlg::OnSysCommand(UINT id)
{
    return RunMenuCommand(id, {[this] { CAboutDlg().DoModal(m_hWnd); }, [this] { OnFaults(); },
                               [this] { OnLoadScenario(); }, [this] { OnStopScenario(); }, [this] { OnFigures(); }});
}

bool CPalisorDlg::OnPaint()
{
    if (!::IsIconic(m_hWnd))
        return false; // the dialog paints itself
    PAINTSTRUCT ps;
    const HDC dc = ::BeginPaint(m_hWnd, &ps);
    ::SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int cxIcon = ::GetSystemMetrics(SM_CXICON);
    const int cyIcon = ::GetSystemMetrics(SM_CYICON);
    RECT rect;
    ::GetClientRect(m_hWnd, &rect);
    const int x = (rect.right - rect.left - cxIcon + 1) / 2;
    const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    ::DrawIcon(dc, x, y, m_icon);
    ::EndPaint(m_hWnd, &ps);
    return true;
}

void CPalisorDlg::OnOpen232()
{
    OpenChannel(Channel::k232, WindowText(m_portList232));
}

void CPalisorDlg::OnOpen485()
{
    OpenChannel(Channel::k485, WindowText(m_portList485));
}

int CPalisorDlg::OnSend232()
{
    return g_replies.Send232();
}

void CPalisorDlg::EndChannels()
{
    if (m_ended)
        return;
    m_ended = true;
    DetachChannels(); // both ports closed before the panes go
    m_fields.Unbind();
    if (m_scenarioTimer)
        ::KillTimer(m_hWnd, kScenarioTimer);
    m_scenarioTimer = false;
}

void CPalisorDlg::OnEnd(int result)
{
    EndChannels();
    ::EndDialog(m_hWnd, result);
}

void CPalisorDlg::OnDestroy()
{
    EndChannels(); // destroyed without OK or Cancel too
    m_ui.Detach();
}

std::string CPalisorDlg::GetFieldText(int id)
{
    if (m_fields.TextOf(id))
        m_fields.ShowAll();
    return WindowText(::GetDlgItem(m_hWnd, id));
}

void CPalisorDlg::SetFieldText(int id, const std::string& text)
{
    ShowFieldText(id, text);
    m_fields.Edited(id, text);
}

void CPalisorDlg::ShowFieldText(int id, const std::string& text)
{
    // An unchanged text is left alone, and so is the field the operator is
    // typing in: a reply's normalised text would take their caret and
    // selection. It shows the panel's text once they leave it.
    const HWND field = ::GetDlgItem(m_hWnd, id);
    const bool typing = field && ::GetFocus() == field && !(::GetWindowLongW(field, GWL_STYLE) & ES_READONLY);
    if (!field || typing || WindowText(field) == text)
        return;
    m_showing = true;
    ::SetWindowTextW(field, Widen(text).c_str());
    m_showing = false;
}

bool CPalisorDlg::FocusInValueField() const
{
    const HWND focus = ::GetFocus();
    return focus && ::GetParent(focus) == m_hWnd && m_fields.TextOf(::GetDlgCtrlID(focus)).has_value();
}

namespace {

// The size the template asks for, in dialog units: Wine has already cut a
// dialog taller than the screen down to it by WM_INITDIALOG.
SIZE TemplateSize(int id)
{
    const HRSRC found = ::FindResourceW(Instance(), MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5)); // RT_DIALOG
    const HGLOBAL loaded = found ? ::LoadResource(Instance(), found) : nullptr;
    const auto* data = loaded ? static_cast<const BYTE*>(::LockResource(loaded)) : nullptr;
    if (!data || ::SizeofResource(Instance(), found) < 26)
        return {};
    // DLGTEMPLATEEX: dlgVer, signature (WORDs), helpID, exStyle, style
    // (DWORDs), cDlgItems, x, y (WORDs), then cx and cy.
    short size[2];
    std::memcpy(size, data + 22, sizeof size);
    return {size[0], size[1]};
}

} // namespace

void CPalisorDlg::RecordLayout()
{
    RECT window {}, client {};
    ::GetWindowRect(m_hWnd, &window);
    ::GetClientRect(m_hWnd, &client);
    const SIZE units = TemplateSize(IDD_MAIN);
    RECT asked {0, 0, units.cx, units.cy};
    ::MapDialogRect(m_hWnd, &asked);
    if (asked.bottom < client.bottom || asked.right < client.right)
        asked = client;
    m_templateWindow = {asked.right + (window.right - window.left) - client.right,
                        asked.bottom + (window.bottom - window.top) - client.bottom};
    m_templateClientHeight = asked.bottom;
    // In dialog units: the 232 panel's fields end at 121, its note starts at
    // 145 and its Send row ends at 180; the 485 block spans 204 to 387, its
    // left column ending at 371. Each step keeps 5 units between controls.
    RECT rows {0, 140, 0, 195}, shifts {0, 20, 0, 16}; // vertical units: top and bottom
    ::MapDialogRect(m_hWnd, &rows);
    ::MapDialogRect(m_hWnd, &shifts);
    m_sendRowTop = rows.top;
    m_lowerBlockTop = rows.bottom;
    m_gapShift = shifts.top;
    m_sendRowShift = shifts.bottom;
    m_paneGive = shifts.bottom;
    m_layout.clear();
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        RECT rect {};
        ::GetWindowRect(child, &rect);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rect), 2);
        m_layout.push_back({child, rect});
    }
    Layout(client.bottom); // already shorter than asked
}

// A screen shorter than the template (1366 x 768 with a task bar, at a CJK
// dialog font) gets the dialog at the height of its work area.
void CPalisorDlg::FitWorkArea()
{
    MONITORINFO monitor {};
    monitor.cbSize = sizeof monitor;
    RECT window {};
    if (!::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor)
        || !::GetWindowRect(m_hWnd, &window))
        return;
    const RECT& work = monitor.rcWork;
    const int height = std::min<int>(window.bottom - window.top, work.bottom - work.top);
    const int width = window.right - window.left;
    const int left = std::max<int>(work.left, std::min<int>(window.left, work.right - width));
    const int top = std::max<int>(work.top, std::min<int>(window.top, work.bottom - height));
    ::SetWindowPos(m_hWnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CPalisorDlg::Layout(int clientHeight)
{
    if (m_layout.empty())
        return;
    const int shrink = std::max(0, std::min(m_templateClientHeight - clientHeight, MostShrink()));
    const int gap = std::min(shrink, m_gapShift);
    const int sendRow = std::min(shrink - gap, m_sendRowShift);
    const int give = shrink - gap - sendRow;
    const HWND pane232 = ::GetDlgItem(m_hWnd, IDC_LOG232);
    const HWND pane485 = ::GetDlgItem(m_hWnd, IDC_LOG485);
    const HWND close = ::GetDlgItem(m_hWnd, IDCANCEL);
    HDWP moves = ::BeginDeferWindowPos(static_cast<int>(m_layout.size()));
    for (const Placed& placed : m_layout) {
        RECT r = placed.rect;
        if (placed.control == pane232) {
            r.bottom -= gap + sendRow;
        } else if (r.top >= m_lowerBlockTop) {
            r.top -= gap + sendRow;
            r.bottom -= gap + sendRow;
            if (placed.control == pane485)
                r.bottom -= give;
            if (placed.control == close) {
                r.top -= give;
                r.bottom -= give;
            }
        } else if (r.top >= m_sendRowTop) {
            r.top -= sendRow;
            r.bottom -= sendRow;
        }
        if (moves)
            moves = ::DeferWindowPos(moves, placed.control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (moves)
        ::EndDeferWindowPos(moves);
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// As wide as the template; as tall as it, or shorter by what the layout
// can give.
void CPalisorDlg::LimitSize(MINMAXINFO& limits) const
{
    if (m_templateWindow.cx == 0)
        return;
    limits.ptMinTrackSize = {m_templateWindow.cx, m_templateWindow.cy - MostShrink()};
    limits.ptMaxTrackSize = {m_templateWindow.cx, m_templateWindow.cy};
}
