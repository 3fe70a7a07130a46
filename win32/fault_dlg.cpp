/*
 * Keeps one modeless dialog that is created on the first Show, hidden by its close box, and
 * created again if its owner has destroyed it. DialogProc finds the object through DWLP_USER and
 * hands messages to OnMessage, which drives m_list; the class is also that list's View, supplying
 * the selection and taking the rows to display. The refresh timer runs from Show until Hide or
 * WM_DESTROY. A message hook lives as long as the window and gives it dialog keys while another
 * dialog's modal loop is running.
 */
#include "win32/fault_dlg.h"

#include "res/resource.h"
#include "settings/utf16_win32.h"

#include <algorithm>

namespace {

constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 500;
// The order counts: Arm casts the selected index straight to FaultLimit, and ShowLimitText takes
// index 0 as the one limit without a number.
const wchar_t* const kLimits[] = {L"直到清除", L"次数", L"秒数"};
constexpr COLORREF kErrorColour = RGB(0xB0, 0x00, 0x00);

// The one fault window whose keys the filter hands to the dialog manager.
HWND g_filtered = nullptr;

} // namespace

CFaultDlg::~CFaultDlg()
{
    // DestroyWindow sends WM_DESTROY before it returns, so OnMessage still finds m_list alive
    // here. The handle is already null if the owner took the window down first.
    if (m_hWnd)
        ::DestroyWindow(m_hWnd);
}

bool CFaultDlg::Show(HWND owner)
{
    if (!m_hWnd)
        m_hWnd = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_FAULTS), owner,
                                      &CFaultDlg::DialogProc, reinterpret_cast<LPARAM>(this));
    if (!m_hWnd)
        return false;
    // Filled before it is shown, so no stale rows appear. Calling Show again is harmless to the
    // timer: SetTimer with the same window and id replaces the running one.
    m_list.Refresh();
    ::SetTimer(m_hWnd, kRefreshTimer, kRefreshMs, nullptr);
    ::ShowWindow(m_hWnd, SW_SHOW);
    ::SetForegroundWindow(m_hWnd);
    return true;
}

void CFaultDlg::Hide()
{
    ::KillTimer(m_hWnd, kRefreshTimer); // no refresh while nobody looks
    ::ShowWindow(m_hWnd, SW_HIDE);
}

INT_PTR CALLBACK CFaultDlg::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(hWnd, DWLP_USER, lParam);
        auto* self = reinterpret_cast<CFaultDlg*>(lParam);
        // CreateDialogParamW has not returned yet, and OnInitDialog already needs the handle.
        self->m_hWnd = hWnd;
        self->OnInitDialog();
        return TRUE;
    }
    // Messages such as WM_SETFONT can arrive before WM_INITDIALOG, while DWLP_USER is still zero;
    // they get the default handling.
    auto* self = reinterpret_cast<CFaultDlg*>(::GetWindowLongPtrW(hWnd, DWLP_USER));
    INT_PTR result = FALSE;
    if (!self || !self->OnMessage(message, wParam, lParam, result))
        return FALSE;
    return result;
}

bool CFaultDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result)
{
    // Read by DialogProc only when this returns true; the colour message alone replaces it.
    result = TRUE;
    switch (message) {
    case WM_COMMAND:
        return OnCommand(LOWORD(wParam), HIWORD(wParam));
    case WM_TIMER:
        if (wParam != kRefreshTimer)
            return false;
        m_list.Refresh();
        return true;
    case WM_CTLCOLORSTATIC: // the refusal in red, as in the Linux window
        if (::GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) != IDC_FAULT_ERROR)
            return false;
        ::SetTextColor(reinterpret_cast<HDC>(wParam), kErrorColour);
        ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        // For this message the dialog procedure returns the brush itself, not TRUE. A system
        // colour brush belongs to the system and must not be deleted.
        result = reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_BTNFACE));
        return true;
    case WM_DESTROY: // with its owner, the main dialog
        ::KillTimer(m_hWnd, kRefreshTimer);
        if (m_keyFilter)
            ::UnhookWindowsHookEx(m_keyFilter);
        m_keyFilter = nullptr;
        g_filtered = nullptr;
        // Cleared after KillTimer, which needs it. Null makes the next Show create a window and
        // the destructor skip DestroyWindow.
        m_hWnd = nullptr;
        // A window made anew starts with an empty list: fill it then.
        m_list.Forget();
        return false;
    default:
        return false;
    }
}

void CFaultDlg::OnInitDialog()
{
    const HWND kinds = ::GetDlgItem(m_hWnd, IDC_FAULT_KIND);
    // Arm reads the kind back as text, not as an index, so the order here is free.
    for (FaultKind kind : kFaultFormKinds)
        ::SendMessageW(kinds, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(FaultKindName(kind)).c_str()));
    ::SendMessageW(kinds, CB_SETCURSEL, 0, 0);
    const HWND limits = ::GetDlgItem(m_hWnd, IDC_FAULT_LIMIT);
    for (const wchar_t* limit : kLimits)
        ::SendMessageW(limits, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(limit));
    ::SendMessageW(limits, CB_SETCURSEL, 0, 0);
    ::SetDlgItemTextW(m_hWnd, IDC_FAULT_TARGET, L"232");
    // CB_SETCURSEL sends no CBN_SELCHANGE, so the field's first state has to be set by hand.
    ShowLimitText();
    // The main dialog's modal loop gives its keys to it alone: a filter on
    // that loop hands this window's keys to the dialog manager, so Tab walks
    // its controls.
    g_filtered = m_hWnd;
    // Hooks this thread only; as the procedure is in this process, no module handle is needed.
    m_keyFilter = ::SetWindowsHookExW(WH_MSGFILTER, &CFaultDlg::KeyFilter, nullptr, ::GetCurrentThreadId());
}

LRESULT CALLBACK CFaultDlg::KeyFilter(int code, WPARAM wParam, LPARAM lParam)
{
    static bool inside = false; // IsDialogMessage calls the filter again
    auto* msg = reinterpret_cast<MSG*>(lParam);
    // Takes only messages for this window or its descendants; the rest go on to the modal loop's
    // own dialog.
    if (code == MSGF_DIALOGBOX && !inside && g_filtered && msg->hwnd &&
        (msg->hwnd == g_filtered || ::IsChild(g_filtered, msg->hwnd))) {
        inside = true;
        // IsDialogMessageW dispatches what it takes, so TRUE tells the modal loop to drop the
        // message; otherwise it would be handled twice.
        const bool taken = ::IsDialogMessageW(g_filtered, msg) != FALSE;
        inside = false;
        if (taken)
            return TRUE;
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

bool CFaultDlg::OnCommand(WORD id, WORD code)
{
    switch (id) {
    case IDCANCEL: // Escape or the close box: hidden, kept for next time
        Hide();
        return true;
    case IDOK: // Enter: no default button, as in the Linux window
        return true;
    case IDC_FAULT_ARM:
        if (code == BN_CLICKED)
            Arm();
        return true;
    case IDC_FAULT_CLEAR_ONE:
        m_list.ClearSelected();
        return true;
    case IDC_FAULT_CLEAR_ALL:
        m_list.ClearAll();
        return true;
    case IDC_FAULT_LIMIT:
        if (code == CBN_SELCHANGE)
            ShowLimitText();
        return true;
    default:
        return false;
    }
}

// The count or seconds field takes typing only when the limit needs it.
void CFaultDlg::ShowLimitText()
{
    // Index 0 disables the field, 1 and 2 enable it, and CB_ERR (-1) disables it too.
    const LRESULT limit = ::SendDlgItemMessageW(m_hWnd, IDC_FAULT_LIMIT, CB_GETCURSEL, 0, 0);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_FAULT_LIMIT_TEXT), limit > 0);
}

std::string CFaultDlg::FieldText(int id) const
{
    const HWND field = ::GetDlgItem(m_hWnd, id);
    const int length = ::GetWindowTextLengthW(field);
    // One extra place for the terminating null, which the count returned below leaves out: "232"
    // has length 3, needs a buffer of 4 and gives 3 back. An empty field gives an empty string.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = ::GetWindowTextW(field, text.data(), length + 1);
    return Narrow(text.data(), static_cast<std::size_t>(got));
}

std::string CFaultDlg::Arm()
{
    const LRESULT limit = ::SendDlgItemMessageW(m_hWnd, IDC_FAULT_LIMIT, CB_GETCURSEL, 0, 0);
    // The clamp turns CB_ERR (-1) into 0, the first limit. The limit text is passed along even
    // while its field is disabled. An empty error also wipes an earlier refusal from the dialog.
    const std::string error =
        m_list.Arm({FieldText(IDC_FAULT_TARGET), FieldText(IDC_FAULT_KIND), FieldText(IDC_FAULT_ARGUMENT),
                    static_cast<FaultLimit>(std::clamp<LRESULT>(limit, 0, 2)), FieldText(IDC_FAULT_LIMIT_TEXT)});
    ::SetDlgItemTextW(m_hWnd, IDC_FAULT_ERROR, Widen(error).c_str());
    return error;
}

int CFaultDlg::SelectedRow() const
{
    return static_cast<int>(::SendDlgItemMessageW(m_hWnd, IDC_FAULT_LIST, LB_GETCURSEL, 0, 0)); // LB_ERR (-1): none
}

void CFaultDlg::ShowRows(const std::vector<std::string>& rows, int selected)
{
    // The list is rebuilt whole, which drops its selection, so `selected` puts it back; a negative
    // value leaves no row selected.
    const HWND list = ::GetDlgItem(m_hWnd, IDC_FAULT_LIST);
    ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const std::string& row : rows)
        ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(row).c_str()));
    if (selected >= 0)
        ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}
