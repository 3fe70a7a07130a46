#pragma once
#include "responders/pending_lines.h"
#include "serial/channel_seams.h"

#include <QPlainTextEdit>
#include <QTimer>
#include <string>

// A channel's traffic log: editable like the operator expects, every new line
// at the end whatever the caret, the newest lines kept so that days of
// polling cost bounded memory. Like a rich edit in a dialog it leaves Tab,
// Enter and Escape to the dialog; Ctrl+Tab types a tab.
class LogView : public QPlainTextEdit, public LogSink {
public:
    static constexpr int kMaxLines = 10000;

    LogView(bool horizontalScroll, QWidget* parent);

    // Any thread: `line` ends in CR LF, as the link formats it. It is in
    // the pane's queue at once and on screen within kFlushMs of the UI
    // thread's next turn: a busy line costs one layout and one repaint per
    // interval, not one per line. While the UI thread is held up, the queue
    // keeps the newest kMaxLines lines, all the pane would show.
    void AppendLine(const std::string& line) override;
    // UI thread: puts every queued line into the text now.
    void Flush();
    static constexpr int kFlushMs = 100;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    PendingLines<QString> m_pending {kMaxLines}; // lines not yet in the text
    QTimer m_flushTimer;                         // single-shot, UI thread only
};
