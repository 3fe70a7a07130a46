#pragma once
#include "serial/channel_link.h"

#include <string>

class LogQueue;
class UiTaskQueue;

// A channel's log pane on standard output: each line the window would show
// in the pane, prefixed by the channel ("232 " or "485 "), handed to the log
// queue, which writes it at once when the reader keeps up (`tail -f`, CI
// logs) and never makes a reply wait when it does not.
class StdoutLog {
public:
    StdoutLog(std::string prefix, UiTaskQueue& ui, LogQueue& out) : m_prefix(std::move(prefix)), m_ui(ui), m_out(out) {}

    // The hooks through which a channel link reaches this pane.
    LogPane Hooks();

private:
    static void InsertLine(void* owner, const std::string& line);
    static void RunOnUiThread(void* owner, std::function<void()> task);
    static bool TryRunHere(void* owner, const std::function<void()>& task);
    static void RunOnUiThreadLater(void* owner, int milliseconds, std::function<void()> task);

    std::string m_prefix;
    UiTaskQueue& m_ui;
    LogQueue& m_out;
};
