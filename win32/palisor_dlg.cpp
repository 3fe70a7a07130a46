#include "win32/palisor_dlg.h"

#include "res/resource.h"
#include "responders/channel_wiring.h"
#include "serial/port_map.h"
#include "serial/serial_port.h"
#include "settings/control_ids.h"
#include "settings/settings.h"
#include "settings/utf16_win32.h"
#include "win32/about_dlg.h"

#include <commctrl.h>

namespace {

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

// The receive handlers ask for replies with the window's own messages.
void PostToDialog(void* owner, unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    ::PostMessageW(static_cast<HWND>(owner), message, wParam, lParam);
}

} // namespace

CPalisorDlg::CPalisorDlg()
    : m_icon(LoadAppIcon(SM_CXICON, SM_CYICON)), m_smallIcon(LoadAppIcon(SM_CXSMICON, SM_CYSMICON))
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
        if ((wParam & 0xFFF0) != IDM_SYSMENU_ABOUT)
            return false; // move, size, minimise, close: the default
        OnSysCommand(static_cast<UINT>(wParam));
        return true;
    case WM_PAINT:
        return OnPaint();
    case WM_QUERYDRAGICON:
        result = reinterpret_cast<INT_PTR>(OnQueryDragIcon());
        return true;
    case WM_COMMAND:
        return OnCommand(LOWORD(wParam), HIWORD(wParam));
    case WM_SEND_232:
        OnMsgSend232(wParam, lParam);
        return true;
    case WM_SEND_485:
        OnSend485(wParam, lParam);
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
        OnEnd(id);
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
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));

    m_ui.Attach(m_hWnd);
    m_log232.Attach(::GetDlgItem(m_hWnd, IDC_LOG232), m_ui);
    m_log485.Attach(::GetDlgItem(m_hWnd, IDC_LOG485), m_ui);
    m_portList232 = ::GetDlgItem(m_hWnd, IDC_COMBO_PORT232);
    m_portList485 = ::GetDlgItem(m_hWnd, IDC_COMBO_PORT485);

    const std::string stored232 = ReadSetting("PORT_232");
    const std::string stored485 = ReadSetting("PORT_485");
    const std::vector<int> found = ScanPorts(stored232, stored485);
    AddPortTips();

    AttachChannels(m_log232.Hooks(), m_log485.Hooks(), MainWindow {m_hWnd, &PostToDialog});
    // As two Open clicks, except that a stored port the scan did not find
    // keeps its key and is retried.
    StartChannel(Channel::k232, stored232, found);
    StartChannel(Channel::k485, stored485, found);
    LoadStoredFields(Fields());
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
    ::AppendMenuW(menu, MF_STRING, IDM_SYSMENU_ABOUT, item.c_str());
}

std::vector<int> CPalisorDlg::ScanPorts(const std::string& stored232, const std::string& stored485)
{
    const ComPortMap map = LoadComPortMap();
    std::vector<int> found;
    for (int n = kFirstComPort; n <= kLastComPort; ++n)
        if (ProbeSerialDevice(map[n - 1]))
            found.push_back(n);
    const std::pair<HWND, const std::string*> lists[] = {{m_portList232, &stored232}, {m_portList485, &stored485}};
    for (const auto& [list, stored] : lists) {
        std::vector<std::string>& devices = m_portDevices[list];
        for (int n : PortListEntries(found, *stored)) {
            const std::string text = std::to_string(n);
            const std::wstring item = Widen(text);
            ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
            if (text == *stored)
                ::SendMessageW(list, CB_SETCURSEL, devices.size(), 0);
            devices.push_back(map[n - 1]);
        }
    }
    return found;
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

void CPalisorDlg::OnSysCommand(UINT id)
{
    if ((id & 0xFFF0) == IDM_SYSMENU_ABOUT) {
        CAboutDlg about;
        about.DoModal(m_hWnd);
    }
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
    return SendReply232(Fields(), g_link232);
}

int CPalisorDlg::OnMsgSend232(WPARAM, LPARAM lParam)
{
    // A reply asked for after the dialog ended is not sent.
    if (!m_ended)
        OnReplyMessage(Fields(), WM_SEND_232, lParam);
    return 1;
}

int CPalisorDlg::OnSend485(WPARAM, LPARAM lParam)
{
    if (m_ended)
        return 0;
    return SendReply485(Fields(), g_link485, static_cast<int>(lParam));
}

void CPalisorDlg::OnEnd(int result)
{
    if (!m_ended) {
        m_ended = true;
        DetachChannels(); // both ports closed before the panes go
    }
    ::EndDialog(m_hWnd, result);
}

void CPalisorDlg::OnDestroy()
{
    if (!m_ended) { // destroyed without OK or Cancel
        m_ended = true;
        DetachChannels();
    }
    m_ui.Detach();
}

std::string CPalisorDlg::GetFieldText(int id) const
{
    return WindowText(::GetDlgItem(m_hWnd, id));
}

void CPalisorDlg::SetFieldText(int id, const std::string& text)
{
    // An unchanged text is left alone, so an operator's caret in the field
    // stays where it is while the replies go on.
    const HWND field = ::GetDlgItem(m_hWnd, id);
    if (field && WindowText(field) != text)
        ::SetWindowTextW(field, Widen(text).c_str());
}

DialogFields CPalisorDlg::Fields()
{
    return FieldsOf(*this);
}
