#include "control/event_log.h"

#include "control/event_file.h"
#include "control/json_line.h"
#include "serial/local_time.h"
#include "serial/log_text.h"

#include <cerrno>
#include <cstring>

namespace {

const char* OutcomeText(const PollEvent& e)
{
    switch (e.outcome) {
    case PollEvent::Outcome::Answered: return "answered";
    case PollEvent::Outcome::NoSlot: return "no-slot";
    case PollEvent::Outcome::SendFailed: return "send-failed";
    case PollEvent::Outcome::Faulted: break;
    }
    return nullptr;
}

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text = FormatHexText(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (!text.empty())
        text.pop_back(); // the pane's trailing blank
    return text;
}

// Local time with milliseconds: 2026-12-16T10:15:02.123
std::string WallTimeText(std::chrono::system_clock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local {};
    LocalTime(seconds, local);
    char text[64]; // room for any int the fields could hold
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

double Seconds(PollEvent::Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

std::string EventLine(const PollEvent& e, PollEvent::Clock::time_point start, std::optional<double> scenarioTime)
{
    JsonLine line;
    line.Text("time", WallTimeText(e.wallTime)).Real("mono", Seconds(e.requestEnd - start));
    line.Text("channel", e.channel == Channel::k232 ? "232" : "485").Number("poll", static_cast<long long>(e.poll.line));
    if (e.poll.line == 0)
        line.Null("received");
    else
        line.Text("received", Hex(e.received));
    if (e.sent)
        line.Text("sent", Hex(*e.sent));
    else
        line.Null("sent");
    if (e.address >= 0)
        line.Number("address", e.address);
    else
        line.Null("address");
    if (e.outcome == PollEvent::Outcome::Faulted && e.faultKind)
        line.Text("outcome", std::string("fault:") + FaultKindName(*e.faultKind));
    else
        line.Text("outcome", OutcomeText(e));
    if (e.faultId)
        line.Number("fault", e.faultId);
    else
        line.Null("fault");
    if (e.sent)
        line.Real("reply_ms", Seconds(e.replyEnd - e.requestEnd) * 1000);
    else
        line.Null("reply_ms");
    if (scenarioTime)
        line.Real("scenario", *scenarioTime);
    else
        line.Null("scenario");
    return line.Done();
}

std::unique_ptr<EventLog> EventLog::Open(const std::string& path, std::string& error)
{
    std::FILE* file = OpenEventFile(path);
    if (!file) {
        error = "cannot write the event log " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<EventLog>(new EventLog(file, PollEvent::Clock::now()));
}

EventLog::~EventLog()
{
    std::fclose(m_file);
}

void EventLog::Write(const PollEvent& event, std::optional<double> scenarioTime)
{
    const std::string line = EventLine(event, m_start, scenarioTime) + "\n";
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
}
