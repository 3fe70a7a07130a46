#include "headless/stdout_log.h"

#include "headless/log_queue.h"
#include "headless/ui_task_queue.h"

LogPane StdoutLog::Hooks()
{
    LogPane pane;
    pane.owner = this;
    pane.pfnInsertLine = &StdoutLog::InsertLine;
    pane.pfnRunOnUiThread = &StdoutLog::RunOnUiThread;
    pane.pfnTryRunHere = &StdoutLog::TryRunHere;
    pane.pfnRunOnUiThreadLater = &StdoutLog::RunOnUiThreadLater;
    return pane;
}

void StdoutLog::InsertLine(void* owner, const std::string& line)
{
    const auto* self = static_cast<StdoutLog*>(owner);
    std::string out = self->m_prefix;
    out.append(line, 0, line.find_last_not_of("\r\n") + 1); // the link's CR LF becomes one LF
    out += '\n';
    self->m_out.Push(std::move(out));
}

void StdoutLog::RunOnUiThread(void* owner, std::function<void()> task)
{
    static_cast<StdoutLog*>(owner)->m_ui.Post(std::move(task));
}

bool StdoutLog::TryRunHere(void* owner, const std::function<void()>& task)
{
    return static_cast<StdoutLog*>(owner)->m_ui.TryRunHere(task);
}

void StdoutLog::RunOnUiThreadLater(void* owner, int milliseconds, std::function<void()> task)
{
    static_cast<StdoutLog*>(owner)->m_ui.PostLater(std::chrono::milliseconds(milliseconds), std::move(task));
}
