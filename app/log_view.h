#pragma once
#include "serial/channel_link.h"

#include <QPlainTextEdit>
#include <QTimer>
#include <string>

// A channel's traffic log: editable like the operator expects, every new line
// at the end whatever the caret, the newest lines kept so that days of
// polling cost bounded memory. Like a rich edit in a dialog it leaves Tab,
// Enter and Escape to the dialog; Ctrl+Tab types a tab.
class LogView : public QPlainTextEdit {
public:
    static constexpr int kMaxLines = 10000;

    LogView(bool horizontalScroll, QWidget* parent);

    // `line` ends in CR LF, as the link formats it. It is in the pane's
    // queue at once and on screen within kFlushMs: a busy line costs one
    // layout and one repaint per interval, not one per line.
    void AppendLine(const std::string& line);
    // Puts every queued line into the text now.
    void Flush();
    static constexpr int kFlushMs = 100;

    // The hooks through which a channel link reaches this pane.
    LogPane Hooks();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    static void InsertLine(void* owner, const std::string& line);
    static void RunOnUiThread(void* owner, std::function<void()> task);
    static void RunOnUiThreadLater(void* owner, int milliseconds, std::function<void()> task);

    QString m_pending;
    QTimer m_flushTimer; // single-shot, armed only while lines wait
};
