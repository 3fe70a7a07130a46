#pragma once
#include "serial/channel_seams.h"

#include <string>

// A channel's log pane on standard output: each line the window would show
// in the pane, prefixed by the channel ("232 " or "485 ") and flushed at once
// so that `tail -f` and CI logs see it. Lines come from any thread, each
// written whole with one call.
class StdoutLog : public LogSink {
public:
    explicit StdoutLog(std::string prefix) : m_prefix(std::move(prefix)) {}

    void AppendLine(const std::string& line) override;

private:
    std::string m_prefix;
};
