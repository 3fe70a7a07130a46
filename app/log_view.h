#pragma once
#include "serial/channel_link.h"

#include <QPlainTextEdit>
#include <string>

// A channel's traffic log: editable like the operator expects, every new line
// at the end whatever the caret, the newest lines kept so that days of
// polling cost bounded memory.
class LogView : public QPlainTextEdit {
public:
    static constexpr int kMaxLines = 10000;

    LogView(bool horizontalScroll, QWidget* parent);

    // `line` ends in CR LF, as the link formats it.
    void AppendLine(const std::string& line);

    // The hooks through which a channel link reaches this pane.
    LogPane Hooks();

private:
    static void InsertLine(void* owner, const std::string& line);
    static void RunOnUiThread(void* owner, std::function<void()> task);
};
