/*
 * Keeps running statistics of how a backend polls: the pace, the silence before requests,
 * malformed requests and runs of polls left unanswered. Arrived takes in the request side of a
 * poll and Done its outcome; both add to the line's figures and, on 485, to those of the polled
 * address. Readers get copies or JSON. One mutex covers all the figures, taken by the public
 * calls, while the helpers they share expect it to be held already.
 */
#include "control/backend_figures.h"

#include "control/event_log.h"
#include "control/json_line.h"
#include "serial/crc16_modbus.h"
#include "serial/request_length.h"

#include <algorithm>
#include <vector>

namespace {

double Ms(PollEvent::Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// What is wrong with a request as a Modbus RTU request: a CRC that does not
// check, a length its function code does not give, a function a sensor
// (which answers 03 and 04) does not answer.
struct Malformed {
    bool badCrc = false, badLength = false, otherFunction = false;
};

Malformed Judge(const std::vector<std::uint8_t>& r)
{
    Malformed m;
    // Address, function and two CRC bytes make four, so a shorter request counts as a bad CRC
    // unchecked. The three flags are independent: a single byte is at least a bad CRC and an other
    // function.
    m.badCrc = r.size() < 4 || !EndsInCrc16Modbus(r.data(), static_cast<std::uint16_t>(r.size()));
    const RequestLength length = ModbusRequestLength(r.data(), r.size());
    m.badLength = length.kind != RequestLength::Kind::Known || length.bytes != r.size();
    m.otherFunction = r.size() < 2 || (r[1] != 0x03 && r[1] != 0x04);
    return m;
}

} // namespace

// Needs m_mutex held, since it also marks the address as polled. The second pointer is null on 232
// and for an address outside 0 to 255, which then counts for the line alone.
std::pair<BackendFigures::Figures*, BackendFigures::Figures*> BackendFigures::TargetsOf(const PollEvent& e)
{
    if (e.channel == Channel::k232)
        return {&m_232, nullptr};
    if (e.address < 0 || e.address > 255)
        return {&m_485, nullptr};
    m_polled[static_cast<std::size_t>(e.address)] = true;
    return {&m_485, &m_addresses[static_cast<std::size_t>(e.address)]};
}

void BackendFigures::Arrived(const PollEvent& e)
{
    if (e.poll.line == 0)
        return; // a frame sent by hand: the backend did nothing
    std::optional<double> silence;
    // Silence in character times: 4 ms at 1 ms a character gives 4. Without a positive character
    // time there is nothing to divide by, and the silence figures are left as they were.
    if (e.silenceBefore && e.character.count() > 0)
        silence = std::chrono::duration<double>(*e.silenceBefore) / std::chrono::duration<double>(e.character);
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto [line, address] = TargetsOf(e);
    Arrive(*line, e, silence);
    if (address)
        Arrive(*address, e, silence);
}

void BackendFigures::Done(const PollEvent& e)
{
    if (e.poll.line == 0)
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto [line, address] = TargetsOf(e);
    Finish(*line, e);
    if (address)
        Finish(*address, e);
}

void BackendFigures::Arrive(Figures& f, const PollEvent& e, std::optional<double> silence)
{
    ++f.polls;
    if (f.lastPoll) {
        // lastPoll belongs to the figures, not the line: with two addresses polled in turn every
        // 100 ms, the line shows intervals of 100 ms and each address 200 ms.
        const double interval = Ms(e.requestEnd - *f.lastPoll);
        f.intervalSum += interval;
        f.intervalMax = std::max(f.intervalMax, interval);
        ++f.intervals;
        f.recentIntervals.push_back(interval);
        // Bounds the memory of a long run. Only the percentile is limited to these recent
        // intervals; mean and maximum go back to the last reset.
        if (f.recentIntervals.size() > kRecentIntervals)
            f.recentIntervals.pop_front();
    }
    f.lastPoll = e.requestEnd;
    if (silence) {
        f.shortestSilence = std::min(f.shortestSilence.value_or(*silence), *silence);
        // Modbus RTU separates frames by at least 3.5 character times; exactly 3.5 is not counted
        // as short.
        f.shortSilences += *silence < 3.5 ? 1 : 0;
    }
    const Malformed m = Judge(e.received);
    f.badCrc += m.badCrc;
    f.badLength += m.badLength;
    f.otherFunction += m.otherFunction;
}

// Nothing went out: the poll is part of a silent run, which the next
// answered poll ends.
void BackendFigures::Finish(Figures& f, const PollEvent& e)
{
    if (!e.sent) {
        // Only the first poll of a run sets runStart, while runLast moves with each one, so both
        // hold values whenever runPolls is above zero.
        if (f.runPolls == 0) {
            f.runStart = e.requestEnd;
            ++f.silentRuns;
        }
        ++f.runPolls;
        f.longestRun = std::max(f.longestRun, f.runPolls);
        f.runLast = e.requestEnd;
    } else if (f.runPolls > 0) {
        Figures::Run run;
        // The first unanswered poll is no retry. Silent polls at 0, 1000 and 2000 ms and an
        // answered one at 2500 ms give 2 retries, spacing 1000 ms and return 500 ms.
        run.retries = f.runPolls - 1;
        run.spacingMs = f.runPolls > 1 ? Ms(*f.runLast - *f.runStart) / static_cast<double>(f.runPolls - 1) : 0;
        run.returnMs = Ms(e.requestEnd - *f.runLast);
        f.lastRun = run;
        f.mostRetries = std::max(f.mostRetries, run.retries);
        f.longestReturnMs = std::max(f.longestReturnMs, run.returnMs);
        f.runPolls = 0;
    }
}

// Clears everything under one lock, so no poll lands in half-cleared figures. A silent run still
// open is forgotten too, and an answer right after it records no run.
void BackendFigures::Reset()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_since = Clock::now();
    m_sinceWall = std::chrono::system_clock::now();
    m_232 = Figures {};
    m_485 = Figures {};
    m_addresses.fill(Figures {});
    m_polled.fill(false);
}

std::string BackendFigures::FiguresJson(const Figures& f)
{
    JsonLine j;
    j.Number("polls", static_cast<long long>(f.polls));
    // A percentile exists only when an interval was recorded, so the mean below never divides by
    // zero.
    if (const std::optional<double> p95 = P95(f)) {
        j.Raw("interval_ms", JsonLine()
                                 .Real("mean", f.intervalSum / static_cast<double>(f.intervals))
                                 .Real("p95", *p95)
                                 .Real("max", f.intervalMax)
                                 .Done());
    } else {
        j.Null("interval_ms");
    }
    if (f.shortestSilence)
        j.Real("shortest_silence_chars", *f.shortestSilence);
    else
        j.Null("shortest_silence_chars");
    j.Number("short_silences", static_cast<long long>(f.shortSilences));
    j.Number("bad_crc", static_cast<long long>(f.badCrc))
        .Number("bad_length", static_cast<long long>(f.badLength))
        .Number("other_function", static_cast<long long>(f.otherFunction));
    j.Number("silent_runs", static_cast<long long>(f.silentRuns)).Number("longest_run", static_cast<long long>(f.longestRun));
    // Length of the run still open; it enters last_run only once a poll is answered.
    j.Number("unanswered_now", static_cast<long long>(f.runPolls));
    if (f.lastRun)
        j.Raw("last_run", JsonLine()
                              .Number("retries", static_cast<long long>(f.lastRun->retries))
                              .Real("spacing_ms", f.lastRun->spacingMs)
                              .Real("return_ms", f.lastRun->returnMs)
                              .Done());
    else
        j.Null("last_run");
    return j.Done();
}

std::optional<double> BackendFigures::P95(const Figures& f)
{
    if (f.recentIntervals.empty())
        return std::nullopt;
    // nth_element reorders its input, and the original must stay in order of arrival for the
    // oldest to be dropped first.
    std::vector<double> recent(f.recentIntervals.begin(), f.recentIntervals.end());
    // Rounds down: 10 intervals give 0.95 * 9 = 8.55, so index 8, the ninth smallest.
    const std::size_t at = static_cast<std::size_t>(0.95 * static_cast<double>(recent.size() - 1));
    std::nth_element(recent.begin(), recent.begin() + static_cast<long>(at), recent.end());
    return recent[at];
}

// Returns a copy, so the caller reads it without the lock. The address is ignored on 232; on 485 a
// missing or out-of-range one gives the whole line, and one not polled yet gives empty figures.
BackendFigures::Figures BackendFigures::Of(int channel, std::optional<int> address) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (channel == 232)
        return m_232;
    if (address && *address >= 0 && *address < 256)
        return m_addresses[static_cast<std::size_t>(*address)];
    return m_485;
}

BackendFigures::Clock::time_point BackendFigures::Since() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_since;
}

std::chrono::system_clock::time_point BackendFigures::SinceWall() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_sinceWall;
}

std::vector<int> BackendFigures::Addresses() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int> polled;
    for (std::size_t a = 0; a < m_polled.size(); ++a)
        if (m_polled[a])
            polled.push_back(static_cast<int>(a));
    return polled;
}

std::string BackendFigures::Json() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::string addresses = "{";
    for (std::size_t a = 0; a < m_addresses.size(); ++a)
        if (m_polled[a])
            addresses += (addresses.size() > 1 ? "," : "") + JsonQuoted(std::to_string(a)) + ":" + FiguresJson(m_addresses[a]);
    addresses += "}";
    std::string line485 = FiguresJson(m_485);
    // Reopens the finished object to put the addresses inside it: {"polls":3} becomes
    // {"polls":3,"addresses":{...}}. The comma is right because FiguresJson writes its fields even
    // when nothing was polled.
    line485.pop_back();
    line485 += ",\"addresses\":" + addresses + "}";
    return JsonLine()
        .Text("since", WallTimeText(m_sinceWall))
        .Real("seconds", std::chrono::duration<double>(Clock::now() - m_since).count())
        .Raw("232", FiguresJson(m_232))
        .Raw("485", line485)
        .Done();
}
