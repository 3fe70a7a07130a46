#include "win32/log_pane.h"

#include "settings/utf16_win32.h"
#include "win32/ui_thread.h"

#include <richedit.h>

#include <algorithm>

namespace {

// Room for 10,000 lines of the longest chunk (1024 bytes, three characters
// each): the control's default limit is 32K characters.
constexpr LPARAM kTextLimit = 64 * 1024 * 1024;
// A line is never longer than this (time stamp, label, 1024 bytes as hex).
constexpr LONG kLongestLine = 4096;

CHARRANGE Selection(HWND edit)
{
    CHARRANGE range {};
    ::SendMessageW(edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
    return range;
}

void Select(HWND edit, LONG from, LONG to)
{
    CHARRANGE range {from, to};
    ::SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

LONG TextLength(HWND edit)
{
    GETTEXTLENGTHEX how {GTL_NUMCHARS | GTL_PRECISE, 1200};
    return static_cast<LONG>(::SendMessageW(edit, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&how), 0));
}

} // namespace

void RichLogPane::Attach(HWND control, UiThread& ui)
{
    m_hWnd = control;
    m_ui = &ui;
    ::SendMessageW(control, EM_EXLIMITTEXT, 0, kTextLimit);
    ::SendMessageW(control, EM_SETUNDOLIMIT, 0, 0); // log lines are not the operator's edits
    // A pane without a horizontal scroll bar wraps its lines: there would be
    // no way to see the end of a long one.
    if (!(::GetWindowLongPtrW(control, GWL_STYLE) & WS_HSCROLL))
        ::SendMessageW(control, EM_SETTARGETDEVICE, 0, 0);
}

void RichLogPane::AppendLine(const std::string& line)
{
    // The operator's caret and selection stay on the text they were on, and
    // the view where it was across; it follows the new line downwards.
    CHARRANGE kept = Selection(m_hWnd);
    POINT view {};
    ::SendMessageW(m_hWnd, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&view));
    const LONG end = TextLength(m_hWnd);
    Select(m_hWnd, end, end);
    const std::wstring text = Widen(line);
    ::SendMessageW(m_hWnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    ++m_lines;
    if (m_lines > kMaxLines) {
        const LONG before = TextLength(m_hWnd);
        DropOldestLine();
        const LONG removed = before - TextLength(m_hWnd);
        kept.cpMin = std::max<LONG>(0, kept.cpMin - removed);
        kept.cpMax = std::max<LONG>(0, kept.cpMax - removed);
    }
    Select(m_hWnd, kept.cpMin, kept.cpMax);
    ::SendMessageW(m_hWnd, WM_VSCROLL, SB_BOTTOM, 0);
    POINT bottom {};
    ::SendMessageW(m_hWnd, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&bottom));
    bottom.x = view.x;
    ::SendMessageW(m_hWnd, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&bottom));
}

void RichLogPane::DropOldestLine()
{
    // The control keeps each line end as one CR.
    wchar_t head[kLongestLine + 1] = {};
    TEXTRANGEW range {{0, std::min(kLongestLine, TextLength(m_hWnd))}, head};
    ::SendMessageW(m_hWnd, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range));
    const wchar_t* cr = std::find(head, head + range.chrg.cpMax, L'\r');
    if (cr == head + range.chrg.cpMax)
        return; // the operator joined lines: nothing to drop by line
    Select(m_hWnd, 0, static_cast<LONG>(cr - head) + 1);
    ::SendMessageW(m_hWnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    --m_lines;
}

LogPane RichLogPane::Hooks()
{
    LogPane pane;
    pane.owner = this;
    pane.pfnInsertLine = [](void* owner, const std::string& line) { static_cast<RichLogPane*>(owner)->AppendLine(line); };
    pane.pfnRunOnUiThread = [](void* owner, std::function<void()> task) {
        static_cast<RichLogPane*>(owner)->m_ui->Post(std::move(task));
    };
    pane.pfnRunOnUiThreadLater = [](void* owner, int milliseconds, std::function<void()> task) {
        static_cast<RichLogPane*>(owner)->m_ui->Later(milliseconds, std::move(task));
    };
    return pane;
}
