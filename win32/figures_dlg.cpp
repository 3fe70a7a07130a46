/*
 * Shows the backend's figures in a modeless dialog that is created on demand and hidden, not
 * destroyed, by its close box. Show, the timer and the reset button all lead to Refresh, which
 * builds the rows afresh and changes only the list entries that differ. For that, m_rows must
 * mirror the list box exactly, entry by entry, and is emptied when the window goes.
 */
#include "win32/figures_dlg.h"

#include "control/figure_rows.h"
#include "res/resource.h"
#include "settings/utf16_win32.h"

namespace {

// Timer ids count per window, so the fault dialog's timer of the same number does not clash.
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 500;
// Where a row's text starts, in dialog units: past the longest label.
constexpr int kTextTabStop = 84;

} // namespace

CFiguresDlg::~CFiguresDlg()
{
    if (m_hWnd)
        ::DestroyWindow(m_hWnd);
}

bool CFiguresDlg::Show(HWND owner)
{
    if (!m_hWnd)
        m_hWnd = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_FIGURES), owner,
                                      &CFiguresDlg::DialogProc, reinterpret_cast<LPARAM>(this));
    if (!m_hWnd)
        return false;
    Refresh();
    ::SetTimer(m_hWnd, kRefreshTimer, kRefreshMs, nullptr);
    ::ShowWindow(m_hWnd, SW_SHOW);
    ::SetForegroundWindow(m_hWnd);
    return true;
}

INT_PTR CALLBACK CFiguresDlg::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(hWnd, DWLP_USER, lParam);
        auto* self = reinterpret_cast<CFiguresDlg*>(lParam);
        self->m_hWnd = hWnd;
        // Splits label from text at the tab that Refresh puts between them; a list box honours it
        // only with the LBS_USETABSTOPS style.
        int stop = kTextTabStop;
        ::SendDlgItemMessageW(hWnd, IDC_FIGURES_LIST, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&stop));
        return TRUE;
    }
    auto* self = reinterpret_cast<CFiguresDlg*>(::GetWindowLongPtrW(hWnd, DWLP_USER));
    return self && self->OnMessage(message, wParam, lParam) ? TRUE : FALSE;
}

bool CFiguresDlg::OnMessage(UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDCANCEL: // the close box: hidden, kept for next time; no refresh while nobody looks
            ::KillTimer(m_hWnd, kRefreshTimer);
            ::ShowWindow(m_hWnd, SW_HIDE);
            return true;
        case IDOK: // Enter: no default button
            return true;
        case IDC_FIGURES_RESET:
            if (HIWORD(wParam) == BN_CLICKED) {
                m_figures.Reset();
                // Shows the restarted figures at once instead of at the next tick, up to 500 ms
                // later.
                Refresh();
            }
            return true;
        default:
            return false;
        }
    case WM_TIMER:
        if (wParam != kRefreshTimer)
            return false;
        Refresh();
        return true;
    case WM_DESTROY: // with its owner, the main dialog
        ::KillTimer(m_hWnd, kRefreshTimer);
        m_hWnd = nullptr;
        m_rows.clear(); // a window made anew starts with an empty list
        return false;
    default:
        return false;
    }
}

// Only rows that changed are put in again, so the list keeps its scrolling.
void CFiguresDlg::Refresh()
{
    std::vector<std::wstring> rows;
    // A heading has no tab and stands alone on its row.
    for (const FigureRow& row : BackendFigureRows(m_figures))
        rows.push_back(Widen(row.heading ? row.label : row.label + "\t" + row.text));
    const HWND list = ::GetDlgItem(m_hWnd, IDC_FIGURES_LIST);
    // Read before the rows change, since deleting and inserting can scroll the list; it is put
    // back before redrawing is turned on again.
    const LRESULT top = ::SendMessageW(list, LB_GETTOPINDEX, 0, 0);
    ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    // Surplus rows go from the end. After pop_back the new size is the index of the row to delete:
    // going from 5 rows to 3 deletes index 4, then 3.
    while (m_rows.size() > rows.size()) {
        m_rows.pop_back();
        ::SendMessageW(list, LB_DELETESTRING, m_rows.size(), 0);
    }
    // With A, B shown and A, C, D wanted, row 0 is skipped, row 1 is deleted and inserted as C,
    // and D is inserted at index 2. Each replacement keeps the later indexes in step with m_rows.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i < m_rows.size() && m_rows[i] == rows[i])
            continue;
        if (i < m_rows.size())
            ::SendMessageW(list, LB_DELETESTRING, i, 0);
        ::SendMessageW(list, LB_INSERTSTRING, i, reinterpret_cast<LPARAM>(rows[i].c_str()));
    }
    // Moved only now, as the loop compares against the old rows and passes pointers into the new
    // ones.
    m_rows = std::move(rows);
    ::SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(top < 0 ? 0 : top), 0);
    ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(list, nullptr, TRUE);
}
