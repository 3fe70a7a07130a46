#pragma once
#include "serial/channel_seams.h"

#include <string>

class LogQueue;

// A channel's log pane on standard output: each line the window would show
// in the pane, prefixed by the channel ("232 " or "485 "), handed to the log
// queue, which writes it at once when the reader keeps up (`tail -f`, CI
// logs) and never makes a reply wait when it does not. Any thread.
class StdoutLog : public LogSink {
public:
    StdoutLog(std::string prefix, LogQueue& out) : m_prefix(std::move(prefix)), m_out(out) {}

    void AppendLine(const std::string& line) override;
    void BeginChunk() override;
    void EndChunk() override;

private:
    std::string m_prefix;
    LogQueue& m_out;
};
