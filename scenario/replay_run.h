#pragma once
#include "responders/replay_source.h"
#include "scenario/scenario.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// One [[replay]] answering: which recorded poll answers a request at a
// moment, and what goes out for it. Any thread.
//
// A request is answered from the recorded polls it matches, in the
// recording's order and on its clock, which starts at the first poll the
// entry answers (however late the backend starts) and runs `speed` times
// as fast as the scenario's:
//  - of the matching polls not yet used, the latest one due by now; the
//    ones before it are skipped (the backend asks less often than it did);
//  - none due: the next one, or the last one used again, whichever is
//    nearer in time (the backend asks more often, or a little early).
// A backend that asks as it did at the site gets every recorded reply once,
// in order, whatever its jitter, across a loop's passes too; one that asks
// otherwise gets the replies of the moments it asks at. After the
// recording's end, each request gets the last reply recorded for it,
// unless the entry loops.
class ReplayRun {
public:
    explicit ReplayRun(const ReplayEntry& entry);

    // `t`: seconds since the entry's `at`, on the scenario's timeline; a
    // `t` before the one of the last call (the scenario looped) starts the
    // recording again.
    ReplaySource::Reply Answer(const std::vector<std::uint8_t>& request, double t);

private:
    // A place on the recording's timeline, counting a loop's passes.
    struct Place {
        long long pass = 0;
        std::size_t poll = 0; // in the recording
        bool operator<(const Place& o) const { return pass != o.pass ? pass < o.pass : poll < o.poll; }
    };
    // The polls of one recorded request, in time order: shared by every
    // request it answers, so a track costs a few pointers, not a copy.
    using Kind = std::vector<std::size_t>;
    struct Track {
        std::vector<const Kind*> kinds; // the recorded requests that answer it
        std::optional<Place> used;      // the place answered last
        bool nearest = false;           // matched only as the nearest request
    };
    Track MakeTrack(const std::vector<std::uint8_t>& request) const;
    bool Matches(const std::vector<std::uint8_t>& recorded, const std::vector<std::uint8_t>& request) const;
    std::optional<Place> LatestDue(const Track& track, double at) const;
    std::optional<Place> After(const Track& track, const Place& place) const;
    std::optional<Place> FirstOf(const Track& track) const;
    double TimeOf(const Place& place) const;
    Place Pick(Track& track, double at) const;
    ReplaySource::Reply ReplyFrom(const RecordedExchange& e, const std::vector<std::uint8_t>& request, bool asRecorded) const;
    ReplaySource::Reply Exception(const std::vector<std::uint8_t>& request) const;

    const ReplayEntry& m_entry;
    const std::vector<RecordedExchange>& m_polls;
    std::map<std::vector<std::uint8_t>, Kind> m_kinds; // each recorded request's polls
    std::mutex m_mutex;
    std::map<std::vector<std::uint8_t>, Track> m_tracks; // under m_mutex: per request asked
    std::size_t m_trackCost = 0;                          // under m_mutex: kinds held by all tracks
    std::optional<double> m_first;                        // under m_mutex: the `t` the recording's clock starts at
    double m_lastT = 0;                                   // under m_mutex
};

// A read reply cut to the part of a wider recorded read that `request`
// asks for, with its CRC made again (or spoilt as the recorded one was);
// none when the recorded reply is no whole read reply to cut.
std::optional<std::vector<std::uint8_t>> CutReadReply(const std::vector<std::uint8_t>& recordedRequest,
                                                      const std::vector<std::uint8_t>& recordedReply,
                                                      const std::vector<std::uint8_t>& request);
