#pragma once
#include "serial/channel_seams.h"

#include <string>

class LogQueue;

// A channel's log pane on standard output: each line the window would show
// in the pane, prefixed by the channel ("232 " or "485 "), handed to the log
// queue. When the reader keeps up (`tail -f`, CI logs) a line after a quiet
// spell is written at once and a flood in batches; when it does not, a reply
// never waits. Any thread.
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
