#include "win32/log_pane.h"

#include "settings/utf16_win32.h"
#include "win32/ui_thread.h"

#include <richedit.h>

#include <algorithm>
#include <numeric>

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

void Replace(HWND edit, LONG from, LONG to, const wchar_t* text)
{
    Select(edit, from, to);
    ::SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
}

LONG TextLength(HWND edit)
{
    GETTEXTLENGTHEX how {GTL_NUMCHARS | GTL_PRECISE, 1200};
    return static_cast<LONG>(::SendMessageW(edit, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&how), 0));
}

// The control's text from `from` on, `count` characters at most.
std::wstring TextFrom(HWND edit, LONG from, LONG count)
{
    std::wstring text(static_cast<std::size_t>(count) + 1, L'\0');
    TEXTRANGEW range {{from, from + count}, text.data()};
    text.resize(static_cast<std::size_t>(::SendMessageW(edit, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range))));
    return text;
}

POINT ScrollPosition(HWND edit)
{
    POINT at {};
    ::SendMessageW(edit, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&at));
    return at;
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
    std::wstring text = Widen(line);
    // The control keeps a line end as one CR.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, L"\r\n") == 0)
        text.pop_back();
    if (!m_pending.Push(std::move(text)))
        return;
    // The timer belongs to the UI thread: it is set there.
    m_ui->Post([this] { m_ui->Later(kFlushMs, [this] { Flush(); }); });
}

void RichLogPane::Flush()
{
    const std::deque<std::wstring> lines = m_pending.Take();
    std::wstring text;
    std::deque<LONG> lengths;
    for (const std::wstring& line : lines) {
        text += line;
        lengths.push_back(static_cast<LONG>(line.size()));
    }
    if (text.empty())
        return;
    // The operator's caret and selection stay on the text they were on, and
    // the view where it was across; it follows the new lines downwards.
    CHARRANGE kept = Selection(m_hWnd);
    const LONG left = ScrollPosition(m_hWnd).x;
    const LONG end = TextLength(m_hWnd);
    Replace(m_hWnd, end, end, text.c_str());
    m_lineLengths.insert(m_lineLengths.end(), lengths.begin(), lengths.end());

    if (m_lineLengths.size() > static_cast<std::size_t>(kMaxLines + kTrimLines)) {
        const LONG before = TextLength(m_hWnd);
        DropOldestLines(m_lineLengths.size() - kMaxLines);
        const LONG removed = before - TextLength(m_hWnd);
        kept.cpMin = std::max<LONG>(0, kept.cpMin - removed);
        kept.cpMax = std::max<LONG>(0, kept.cpMax - removed);
    }
    Select(m_hWnd, kept.cpMin, kept.cpMax);
    ::SendMessageW(m_hWnd, WM_VSCROLL, SB_BOTTOM, 0);
    POINT view = ScrollPosition(m_hWnd);
    view.x = left;
    ::SendMessageW(m_hWnd, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&view));
}

void RichLogPane::DropOldestLines(std::size_t count)
{
    const auto first = m_lineLengths.begin();
    const LONG cut = std::accumulate(first, first + static_cast<std::ptrdiff_t>(count), LONG {0});
    // The lengths hold unless the operator edited the old lines: then the
    // lines go one paragraph at a time.
    if (cut > 0 && TextFrom(m_hWnd, cut - 1, 1) == L"\r") {
        Replace(m_hWnd, 0, cut, L"");
        m_lineLengths.erase(first, first + static_cast<std::ptrdiff_t>(count));
        return;
    }
    for (; count > 0 && DropOldestParagraph() > 0; --count)
        m_lineLengths.pop_front();
}

LONG RichLogPane::DropOldestParagraph()
{
    const std::wstring head = TextFrom(m_hWnd, 0, kLongestLine);
    const std::size_t cr = head.find(L'\r');
    if (cr == std::wstring::npos)
        return 0; // the operator joined the lines: nothing to drop by line
    Replace(m_hWnd, 0, static_cast<LONG>(cr) + 1, L"");
    return static_cast<LONG>(cr) + 1;
}
