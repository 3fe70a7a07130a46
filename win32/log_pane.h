#pragma once
#include "serial/channel_link.h"

#include <windows.h>

#include <deque>
#include <string>

class UiThread;

// A channel's traffic log in a rich edit control of the dialog: editable as
// the operator expects, every new line at the end whatever the caret, the
// newest kMaxLines lines kept so that days of polling cost bounded memory.
// Lines reach the control in batches, at most kFlushMs after they came: a
// busy line costs one insert, layout and repaint per interval, not per line.
class RichLogPane {
public:
    static constexpr int kMaxLines = 10000;
    static constexpr int kFlushMs = 100;

    RichLogPane() = default;
    RichLogPane(const RichLogPane&) = delete;
    RichLogPane& operator=(const RichLogPane&) = delete;

    // Takes the dialog's control; tasks of the links run on `ui`.
    void Attach(HWND control, UiThread& ui);

    // UI thread: `line` ends in CR LF, as the link formats it.
    void AppendLine(const std::string& line);
    // Puts every waiting line into the control now.
    void Flush();

    // The hooks through which a channel link reaches this pane.
    LogPane Hooks();

private:
    void DropOldestLines(std::size_t count);
    LONG DropOldestParagraph();

    HWND m_hWnd = nullptr;
    UiThread* m_ui = nullptr;
    std::wstring m_pending;               // lines not yet in the control
    std::deque<LONG> m_pendingLengths;    // their lengths in the control
    std::deque<LONG> m_lineLengths;       // the kept lines' lengths, oldest first
    bool m_flushArmed = false;
};
