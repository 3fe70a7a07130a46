/*
 * Turns a channel's log lines into prefixed text for the log queue, and brackets each chunk with
 * the queue's Hold and Release.
 */
#include "headless/stdout_log.h"

#include "headless/log_queue.h"

void StdoutLog::AppendLine(const std::string& line)
{
    std::string out = m_prefix;
    // When the line holds nothing but line ends, the search gives npos and adding 1 wraps to 0, so
    // nothing is copied: "\r\n" on the 232 channel becomes "232 " and a line feed.
    out.append(line, 0, line.find_last_not_of("\r\n") + 1); // the link's CR LF becomes one LF
    out += '\n';
    m_out.Push(std::move(out));
}

void StdoutLog::BeginChunk()
{
    m_out.Hold();
}

void StdoutLog::EndChunk()
{
    m_out.Release();
}
