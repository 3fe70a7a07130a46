#include "scenario/replay_run.h"

#include "serial/crc16_modbus.h"
#include "serial/reply_check.h"

#include <algorithm>
#include <cmath>

namespace {

// Distinct requests remembered at most: a backend sending garbage would
// otherwise grow the table without end.
constexpr std::size_t kMaxTracks = 4096;

std::chrono::microseconds Micros(double ms)
{
    return std::chrono::microseconds(static_cast<long long>(std::llround(std::max(0.0, ms) * 1000)));
}

// How far a request is from a recorded one, for unmatched = "nearest": the
// same function first, then the nearest start register.
unsigned long Distance(const std::vector<std::uint8_t>& recorded, const std::vector<std::uint8_t>& request)
{
    const bool sameFunction = recorded.size() > 1 && request.size() > 1 && recorded[1] == request[1];
    const auto a = ParseReadRequest(recorded), b = ParseReadRequest(request);
    const unsigned long registers = a && b ? static_cast<unsigned long>(std::abs(static_cast<long>(a->start) - static_cast<long>(b->start))) : 0;
    return (sameFunction ? 0 : 1ul << 20) + registers;
}

} // namespace

std::optional<std::vector<std::uint8_t>> CutReadReply(const std::vector<std::uint8_t>& recordedRequest,
                                                      const std::vector<std::uint8_t>& recordedReply,
                                                      const std::vector<std::uint8_t>& request)
{
    const auto wide = ParseReadRequest(recordedRequest), part = ParseReadRequest(request);
    if (!wide || !part || wide->function < 0x03 || recordedReply.size() != wide->ReplyLength()
        || recordedReply[2] != 2 * wide->quantity || recordedReply[0] != wide->address || recordedReply[1] != wide->function)
        return std::nullopt;
    // The recorded CRC's error is kept: a bad CRC is replayed bad.
    const std::uint16_t n = static_cast<std::uint16_t>(recordedReply.size());
    const std::uint16_t sent = static_cast<std::uint16_t>(recordedReply[n - 2] | recordedReply[n - 1] << 8);
    const std::uint16_t spoilt = sent ^ Crc16Modbus(recordedReply.data(), static_cast<std::uint16_t>(n - 2));
    const std::size_t from = 3 + 2 * std::size_t {part->start - wide->start};
    std::vector<std::uint8_t> cut {recordedReply[0], recordedReply[1], static_cast<std::uint8_t>(2 * part->quantity)};
    cut.insert(cut.end(), recordedReply.begin() + static_cast<long>(from),
               recordedReply.begin() + static_cast<long>(from + 2 * std::size_t {part->quantity}));
    cut.resize(cut.size() + 2);
    StoreCrc16Modbus(cut.data(), static_cast<std::uint16_t>(cut.size()));
    cut[cut.size() - 2] ^= static_cast<std::uint8_t>(spoilt);
    cut[cut.size() - 1] ^= static_cast<std::uint8_t>(spoilt >> 8);
    return cut;
}

ReplayRun::ReplayRun(const ReplayEntry& entry) : m_entry(entry), m_polls(entry.recording->exchanges) {}

bool ReplayRun::Matches(const RecordedExchange& e, const std::vector<std::uint8_t>& request) const
{
    if (e.request == request)
        return true;
    if (m_entry.match != ReplayMatch::Range)
        return false;
    // A read of registers inside a wider recorded read of the same device.
    const auto wide = ParseReadRequest(e.request), part = ParseReadRequest(request);
    return wide && part && wide->address == part->address && wide->function == part->function
        && wide->start <= part->start && part->start + part->quantity <= wide->start + wide->quantity;
}

ReplayRun::Track ReplayRun::MakeTrack(const std::vector<std::uint8_t>& request) const
{
    Track track;
    for (std::size_t i = 0; i < m_polls.size(); ++i)
        if (Matches(m_polls[i], request))
            track.polls.push_back(i);
    if (!track.polls.empty() || m_entry.unmatched != ReplayUnmatched::Nearest)
        return track;
    unsigned long best = ~0ul;
    for (std::size_t i = 0; i < m_polls.size(); ++i) {
        const unsigned long d = Distance(m_polls[i].request, request);
        if (d < best)
            track.polls.clear(), best = d;
        if (d == best)
            track.polls.push_back(i);
    }
    track.nearest = true;
    return track;
}

std::size_t ReplayRun::Pick(Track& track, double at) const
{
    const auto timeOf = [&](long place) { return m_polls[track.polls[static_cast<std::size_t>(place)]].at; };
    const long n = static_cast<long>(track.polls.size());
    // The latest poll due by now.
    const auto due = std::upper_bound(track.polls.begin(), track.polls.end(), at,
                                      [&](double t, std::size_t i) { return t < m_polls[i].at; });
    const long latest = static_cast<long>(due - track.polls.begin()) - 1;
    long place = latest;
    if (latest <= track.used) {
        const long next = track.used + 1;
        const bool again = track.used >= 0 && (next >= n || at - timeOf(track.used) <= timeOf(next) - at);
        place = again ? track.used : next;
    }
    track.used = place;
    return track.polls[static_cast<std::size_t>(place)];
}

ReplaySource::Reply ReplayRun::ReplyFrom(const RecordedExchange& e, const std::vector<std::uint8_t>& request,
                                         bool asRecorded) const
{
    ReplaySource::Reply reply;
    reply.line = e.line;
    reply.turnaround = Micros(e.turnaroundMs);
    reply.spread = Micros(e.spreadMs);
    if (!e.reply)
        return reply;
    reply.frame = e.reply;
    if (!asRecorded && e.request != request)
        if (auto cut = CutReadReply(e.request, *e.reply, request))
            reply.frame = std::move(cut), reply.spread = {};
    return reply;
}

// A Modbus exception: the function was never recorded (01), or not these
// registers (02).
ReplaySource::Reply ReplayRun::Exception(const std::vector<std::uint8_t>& request) const
{
    const bool knownFunction = request.size() > 1 && std::any_of(m_polls.begin(), m_polls.end(), [&](const RecordedExchange& e) {
        return e.request.size() > 1 && e.request[1] == request[1];
    });
    std::vector<std::uint8_t> frame {request[0], static_cast<std::uint8_t>((request.size() > 1 ? request[1] : 0) | 0x80),
                                     static_cast<std::uint8_t>(knownFunction ? 0x02 : 0x01), 0, 0};
    StoreCrc16Modbus(frame.data(), static_cast<std::uint16_t>(frame.size()));
    ReplaySource::Reply reply;
    reply.frame = std::move(frame);
    reply.timed = false;
    return reply;
}

ReplaySource::Reply ReplayRun::Answer(const std::vector<std::uint8_t>& request, double t)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_first || t < m_lastT) { // the first poll, or the scenario started its timeline again
        m_first = t;
        m_tracks.clear();
        m_pass = 0;
    }
    m_lastT = t;
    double at = (t - *m_first) * m_entry.speed;
    if (m_entry.loop) {
        const double length = m_entry.recording->length;
        const auto pass = static_cast<long long>(std::floor(at / length));
        if (pass != m_pass) // a new pass: every recorded reply is there again
            m_tracks.clear();
        m_pass = pass;
        at -= static_cast<double>(pass) * length;
    }
    auto found = m_tracks.find(request);
    if (found == m_tracks.end()) {
        if (m_tracks.size() >= kMaxTracks)
            m_tracks.clear();
        found = m_tracks.emplace(request, MakeTrack(request)).first;
    }
    Track& track = found->second;
    if (track.polls.empty()) {
        if (m_entry.unmatched == ReplayUnmatched::Exception && !request.empty())
            return Exception(request);
        return {};
    }
    return ReplyFrom(m_polls[Pick(track, at)], request, track.nearest);
}
