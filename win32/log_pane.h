#pragma once
#include "serial/channel_link.h"

#include <windows.h>

#include <string>

class UiThread;

// A channel's traffic log in a rich edit control of the dialog: editable as
// the operator expects, every new line at the end whatever the caret, the
// newest kMaxLines lines kept so that days of polling cost bounded memory.
class RichLogPane {
public:
    static constexpr int kMaxLines = 10000;

    RichLogPane() = default;
    RichLogPane(const RichLogPane&) = delete;
    RichLogPane& operator=(const RichLogPane&) = delete;

    // Takes the dialog's control; tasks of the links run on `ui`.
    void Attach(HWND control, UiThread& ui);

    // UI thread: `line` ends in CR LF, as the link formats it.
    void AppendLine(const std::string& line);

    // The hooks through which a channel link reaches this pane.
    LogPane Hooks();

    HWND hwnd() const { return m_hWnd; }

private:
    void DropOldestLine();

    HWND m_hWnd = nullptr;
    UiThread* m_ui = nullptr;
    int m_lines = 0; // lines appended and still kept
};
