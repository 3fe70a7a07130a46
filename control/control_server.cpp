/*
 * Keeps the handler and starts the platform's threads with it, and cuts a client's bytes into
 * command lines.
 */
#include "control/control_server.h"

#include <utility>

void ControlServer::Start(Handler handler)
{
    // Stored before Begin, because the threads get a reference to this member.
    m_handler = std::move(handler);
    Begin(*m_platform, m_handler);
}

bool TakeLines(std::string& pending, const char* data, std::size_t count,
               const std::function<void(const std::string&)>& onLine)
{
    pending.append(data, count);
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        std::size_t stop = end;
        if (stop > start && pending[stop - 1] == '\r')
            --stop;
        onLine(pending.substr(start, stop - start));
    }
    // After "get\nsta" only "sta" is left, to be completed by the next call.
    pending.erase(0, start);
    return pending.size() <= kMaxControlLine;
}
