#include "scenario/replay_run.h"

#include "serial/crc16_modbus.h"
#include "serial/reply_check.h"

#include <algorithm>
#include <cmath>

namespace {

// Distinct requests remembered at most: a backend sending garbage would
// otherwise grow the table without end.
constexpr std::size_t kMaxTracks = 4096;
// Recorded requests held by all tracks at most: a nearest match on a
// recording of many distinct requests may name a good part of them.
constexpr std::size_t kMaxTrackCost = std::size_t {1} << 20;

// A recording's times are at most an hour (checked when it is read).
std::chrono::microseconds Micros(double ms)
{
    return std::chrono::microseconds(static_cast<long long>(std::llround(std::max(0.0, ms) * 1000)));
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

ReplayRun::ReplayRun(const ReplayEntry& entry) : m_entry(entry), m_polls(entry.recording->exchanges)
{
    for (std::size_t i = 0; i < m_polls.size(); ++i)
        m_kinds[m_polls[i].request].push_back(i);
}

bool ReplayRun::Matches(const std::vector<std::uint8_t>& recorded, const std::vector<std::uint8_t>& request) const
{
    if (recorded == request)
        return true;
    if (m_entry.match != ReplayMatch::Range)
        return false;
    // A read of registers inside a wider recorded read of the same device
    // (coils and inputs are not cut).
    const auto wide = ParseReadRequest(recorded), part = ParseReadRequest(request);
    return wide && part && wide->function >= 0x03 && wide->address == part->address && wide->function == part->function
        && wide->start <= part->start && part->start + part->quantity <= wide->start + wide->quantity;
}

ReplayRun::Track ReplayRun::MakeTrack(const std::vector<std::uint8_t>& request) const
{
    Track track;
    for (const auto& [recorded, polls] : m_kinds)
        if (Matches(recorded, request))
            track.kinds.push_back(&polls);
    if (!track.kinds.empty() || m_entry.unmatched != ReplayUnmatched::Nearest || request.size() < 2)
        return track;
    // The recorded requests of the same function, the nearest start first.
    const auto asked = ParseReadRequest(request);
    unsigned long best = ~0ul;
    for (const auto& [recorded, polls] : m_kinds) {
        if (recorded.size() < 2 || recorded[1] != request[1])
            continue;
        const auto read = ParseReadRequest(recorded);
        const unsigned long d = asked && read ? static_cast<unsigned long>(std::labs(static_cast<long>(read->start) - static_cast<long>(asked->start))) : 0;
        if (d < best)
            track.kinds.clear(), best = d;
        if (d == best)
            track.kinds.push_back(&polls);
    }
    track.nearest = true;
    return track;
}

double ReplayRun::TimeOf(const Place& place) const
{
    return static_cast<double>(place.pass) * m_entry.recording->length + m_polls[place.poll].at;
}

// The latest matching poll whose time has come by `at` (on the timeline of
// passes); none before the first.
std::optional<ReplayRun::Place> ReplayRun::LatestDue(const Track& track, double at) const
{
    const double length = m_entry.recording->length;
    long long pass = m_entry.loop ? static_cast<long long>(std::floor(at / length)) : 0;
    for (int tries = 0; tries < 2 && pass >= 0; ++tries, --pass) { // this pass, else the end of the one before
        const double within = at - static_cast<double>(pass) * length;
        std::optional<std::size_t> latest;
        for (const Kind* kind : track.kinds) {
            const auto due = std::upper_bound(kind->begin(), kind->end(), within,
                                              [&](double t, std::size_t i) { return t < m_polls[i].at; });
            if (due != kind->begin())
                latest = std::max(latest.value_or(0), *std::prev(due));
        }
        if (latest)
            return Place {pass, *latest};
    }
    return std::nullopt;
}

// The matching poll after `place`: later in its pass, or the first of the next.
std::optional<ReplayRun::Place> ReplayRun::After(const Track& track, const Place& place) const
{
    std::optional<std::size_t> next, first;
    for (const Kind* kind : track.kinds) {
        const auto later = std::upper_bound(kind->begin(), kind->end(), place.poll);
        if (later != kind->end())
            next = std::min(next.value_or(*later), *later);
        first = std::min(first.value_or(kind->front()), kind->front());
    }
    if (next)
        return Place {place.pass, *next};
    if (m_entry.loop && first)
        return Place {place.pass + 1, *first};
    return std::nullopt;
}

std::optional<ReplayRun::Place> ReplayRun::FirstOf(const Track& track) const
{
    std::optional<std::size_t> first;
    for (const Kind* kind : track.kinds)
        first = std::min(first.value_or(kind->front()), kind->front());
    return first ? std::optional<Place>(Place {0, *first}) : std::nullopt;
}

ReplayRun::Place ReplayRun::Pick(Track& track, double at) const
{
    std::optional<Place> place = LatestDue(track, at);
    if (!place || (track.used && !(*track.used < *place))) {
        // Nothing new is due: the next one, or the last one again, whichever
        // is nearer in time.
        place = track.used ? After(track, *track.used) : FirstOf(track);
        if (track.used && (!place || at - TimeOf(*track.used) <= TimeOf(*place) - at))
            place = track.used;
    }
    track.used = place;
    return *place;
}

ReplaySource::Reply ReplayRun::ReplyFrom(const RecordedExchange& e, const std::vector<std::uint8_t>& request,
                                         bool asRecorded) const
{
    ReplaySource::Reply reply;
    reply.line = e.line;
    reply.turnaround = Micros(e.turnaroundMs);
    reply.spread = Micros(e.spreadMs);
    reply.timed = e.timed;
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
    const bool knownFunction = request.size() > 1 && std::any_of(m_kinds.begin(), m_kinds.end(), [&](const auto& kind) {
        return kind.first.size() > 1 && kind.first[1] == request[1];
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
        m_trackCost = 0;
    }
    m_lastT = t;
    const double at = (t - *m_first) * m_entry.speed;
    auto found = m_tracks.find(request);
    if (found == m_tracks.end()) {
        Track track = MakeTrack(request);
        if (m_tracks.size() >= kMaxTracks || m_trackCost + track.kinds.size() > kMaxTrackCost) {
            m_tracks.clear();
            m_trackCost = 0;
        }
        m_trackCost += track.kinds.size();
        found = m_tracks.emplace(request, std::move(track)).first;
    }
    Track& track = found->second;
    if (track.kinds.empty()) {
        if (m_entry.unmatched == ReplayUnmatched::Exception && !request.empty())
            return Exception(request);
        return {};
    }
    return ReplyFrom(m_polls[Pick(track, at).poll], request, track.nearest);
}
