#include "control/event_log.h"

#include "control/event_file.h"
#include "control/json_line.h"
#include "serial/local_time.h"
#include "serial/log_text.h"
#include "serial/reply_check.h"

#include <cstdio>


namespace {

const char* OutcomeText(const PollEvent& e)
{
    switch (e.outcome) {
    case PollEvent::Outcome::Answered: return "answered";
    case PollEvent::Outcome::NoSlot: return "no-slot";
    case PollEvent::Outcome::SendFailed: return "send-failed";
    case PollEvent::Outcome::NoReply: return "no-reply";
    case PollEvent::Outcome::Unsolicited: return "unsolicited";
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

double Seconds(PollEvent::Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

// Local time with milliseconds: 2026-12-16T10:15:02.123
std::string WallTimeText(std::chrono::system_clock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local {};
    LocalTime(seconds, local);
    char text[64]; // room for any int the fields could hold
    // tm_year counts from 1900 and tm_mon from 0: 126 and 11 print as 2026-12.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

std::string EventLine(const PollEvent& e, PollEvent::Clock::time_point start, std::optional<double> scenarioTime)
{
    JsonLine line;
    // To the microsecond, as the ms fields are: a replay takes the reply
    // time from it.
    char mono[40];
    std::snprintf(mono, sizeof mono, "%.6f", Seconds(e.requestEnd - start));
    line.Text("time", WallTimeText(e.wallTime)).Raw("mono", mono);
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
    // The line in time, in ms on the clock of "mono": the quiet before the
    // request, when the reply was due to begin, when its first and last
    // bytes were written.
    const auto ms = [&](const char* key, PollEvent::Clock::time_point t, bool known) {
        if (known)
            line.Real(key, Seconds(t - start) * 1000);
        else
            line.Null(key);
    };
    if (e.silenceBefore)
        line.Real("silence_ms", Seconds(*e.silenceBefore) * 1000);
    else
        line.Null("silence_ms");
    const bool due = e.firstDue != PollEvent::Clock::time_point {}, sent = e.sent.has_value();
    ms("due_ms", e.firstDue, due);
    ms("first_ms", e.firstSent, sent);
    ms("last_ms", e.lastSent, sent);
    if (e.collision)
        line.Number("collision", *e.collision);
    else
        line.Null("collision");
    // What a master would find wrong with the reply; a frame sent by hand
    // answers nothing.
    const char* defect = e.poll.line == 0 ? nullptr : ReplyDefect(e.received, e.sent ? &*e.sent : nullptr);
    if (defect)
        line.Text("defect", defect);
    else
        line.Null("defect");
    ms("forwarded_ms", e.forwarded, e.forwarded != PollEvent::Clock::time_point {});
    if (e.replayLine)
        line.Number("replay", e.replayLine);
    else
        line.Null("replay");
    if (e.draw) { // as drawn, so a p= threshold reads off it
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", *e.draw);
        line.Raw("draw", text);
    }
    return line.Done();
}

std::unique_ptr<EventLog> EventLog::Open(const std::string& path, std::string& error, Say say)
{
    auto file = EventFile::Open(path, error);
    if (!file)
        return nullptr;
    return std::unique_ptr<EventLog>(new EventLog(std::move(file), path, std::move(say)));
}

EventLog::EventLog(std::unique_ptr<EventFile> file, std::string path, Say say)
    : m_file(std::move(file)), m_path(std::move(path)), m_say(std::move(say)), m_start(PollEvent::Clock::now())
{
    // Started last, when every member Run uses has been set.
    m_writer = EventFile::StartWriter([this] { Run(); });
}

EventLog::~EventLog()
{
    {
        // Set under the mutex, so the writer cannot miss it between testing its condition and
        // going to sleep. The writer may be asleep on the queue or on the file, hence both wakes
        // below; the join keeps the members alive until it is done.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_queued.notify_one();
    m_file->Wake();
    m_writer.join();
}

void EventLog::Write(const PollEvent& event, std::optional<double> scenarioTime)
{
    std::string line = EventLine(event, m_start, scenarioTime) + "\n";
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A line that just fills the limit still fits: with 1048500 bytes queued, one of 76 bytes
        // is taken and one of 77 is dropped.
        if (m_queuedBytes + line.size() > kMaxQueuedBytes) {
            ++m_dropped;
            // Said by the log's thread, which may be waiting for the file:
            // saying it may wait (an unread standard error), a poll must not.
            wake = !m_saidFull;
            m_fullToSay = m_fullToSay || !m_saidFull;
            m_saidFull = true;
        } else {
            // Counted before the move, which may leave the line empty.
            m_queuedBytes += line.size();
            m_queue.push_back(std::move(line));
        }
    }
    m_queued.notify_one();
    if (wake)
        m_file->Wake();
}

void EventLog::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [this] { return m_stopping || m_fullToSay || !m_queue.empty(); });
        lock.unlock();
        TellDrops();
        lock.lock();
        // The wait can end for a notice alone, so the queue may be empty here. Stopping counts
        // only once it is, which gives lines already queued their try at the file.
        if (m_queue.empty()) {
            if (m_stopping)
                return;
            continue;
        }
        const std::string line = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= line.size();
        lock.unlock();
        const bool written = WriteOne(line);
        lock.lock();
        if (!written) {
            // Ending, and the file takes no more without a wait: the rest
            // is lost, as it would be if the program were killed.
            m_dropped += m_queue.size() + 1;
            m_queue.clear();
            m_queuedBytes = 0;
            return;
        }
        if (m_queue.empty())
            m_saidFull = false; // caught up: the next spell is said again
    }
}

// False only when the program is ending and the file would make it wait.
bool EventLog::WriteOne(const std::string& line)
{
    std::string why;
    for (;;) {
        const EventFile::Put put = m_file->Write(line, why);
        if (put == EventFile::Put::Written) {
            m_saidFailed = false;
            return true;
        }
        // A refused line is counted and given up, but the answer is true so that Run goes on to
        // the next. The first line that succeeds clears m_saidFailed, and a later failure is told
        // again.
        if (put == EventFile::Put::Failed) {
            ++m_dropped;
            if (!m_saidFailed)
                Tell("cannot write the event log " + m_path + " (" + why + "): its lines are lost until it can be written");
            m_saidFailed = true;
            return true;
        }
        // Asked only after a Busy answer: at the end, lines still go out for as long as the file
        // takes them at once.
        if (Stopping())
            return false;
        // Run cannot tell of drops while this loop holds the writer. A notice raised after this
        // call still gets through, because Write also wakes the file.
        TellDrops();
        m_file->WaitWritable();
    }
}

void EventLog::TellDrops()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_fullToSay)
            return;
        // Cleared under the mutex but told after its release, since m_say may wait and Write needs
        // the mutex.
        m_fullToSay = false;
    }
    Tell("the event log " + m_path + " is not read fast enough: lines are dropped (stats counts them)");
}

bool EventLog::Stopping()
{
    // Takes m_mutex itself, so the caller must not hold it; Run releases it before WriteOne.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopping;
}

void EventLog::Tell(const std::string& sentence) const
{
    if (m_say)
        m_say(sentence);
}
