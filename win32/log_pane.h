#pragma once
#include "responders/pending_lines.h"
#include "serial/channel_seams.h"

#include <windows.h>

#include <deque>
#include <string>

class UiThread;

// A channel's traffic log in a rich edit control of the dialog: editable as
// the operator expects, every new line at the end whatever the caret, the
// newest kMaxLines lines kept so that days of polling cost bounded memory.
// The oldest lines go kTrimLines at a time, once the pane holds more than
// kMaxLines + kTrimLines: removing text from the head of a rich edit costs
// time in proportion to all it holds, so a line at a time would make every
// new line cost that much.
// Lines reach the control in batches, at most kFlushMs after the UI thread's
// next turn: a busy line costs one insert, layout and repaint per interval,
// not per line. While the UI thread is held up, the newest kMaxLines lines
// wait, all the pane would show.
class RichLogPane : public LogSink {
public:
    static constexpr int kMaxLines = 10000;
    static constexpr int kTrimLines = 1000;
    static constexpr int kFlushMs = 100;

    RichLogPane() = default;
    RichLogPane(const RichLogPane&) = delete;
    RichLogPane& operator=(const RichLogPane&) = delete;

    // Takes the dialog's control; tasks of the links run on `ui`.
    void Attach(HWND control, UiThread& ui);

    // Any thread: `line` ends in CR LF, as the link formats it.
    void AppendLine(const std::string& line) override;
    // UI thread: puts every waiting line into the control now.
    void Flush();

private:
    void DropOldestLines(std::size_t count);
    LONG DropOldestParagraph();

    HWND m_hWnd = nullptr;
    UiThread* m_ui = nullptr;
    PendingLines<std::wstring> m_pending {kMaxLines}; // lines not yet in the control, as it keeps them
    std::deque<LONG> m_lineLengths;       // the kept lines' lengths, oldest first (UI thread)
};
