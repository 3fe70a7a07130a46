#pragma once
#include "responders/replay_source.h"
#include "scenario/scenario.h"

#include <map>
#include <optional>
#include <mutex>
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
// in order, whatever its jitter; one that asks otherwise gets the replies
// of the moments it asks at. After the recording's end, each request gets
// the last reply recorded for it, unless the entry loops.
class ReplayRun {
public:
    explicit ReplayRun(const ReplayEntry& entry);

    // `t`: seconds since the entry's `at`, on the scenario's timeline; a
    // `t` before the one of the last call (the scenario looped) starts the
    // recording again.
    ReplaySource::Reply Answer(const std::vector<std::uint8_t>& request, double t);

private:
    struct Track {
        std::vector<std::size_t> polls; // the matching recorded polls, in time order
        long used = -1;                 // the place in `polls` answered last
        bool nearest = false;           // matched only as the nearest request
    };
    Track MakeTrack(const std::vector<std::uint8_t>& request) const;
    bool Matches(const RecordedExchange& e, const std::vector<std::uint8_t>& request) const;
    std::size_t Pick(Track& track, double at) const;
    ReplaySource::Reply ReplyFrom(const RecordedExchange& e, const std::vector<std::uint8_t>& request, bool asRecorded) const;
    ReplaySource::Reply Exception(const std::vector<std::uint8_t>& request) const;

    const ReplayEntry& m_entry;
    const std::vector<RecordedExchange>& m_polls;
    std::mutex m_mutex;
    std::map<std::vector<std::uint8_t>, Track> m_tracks; // under m_mutex: per request asked
    long long m_pass = 0;                                // under m_mutex: the loop's pass
    std::optional<double> m_first;                       // under m_mutex: the `t` the recording's clock starts at
    double m_lastT = 0;                                  // under m_mutex
};

// A read reply cut to the part of a wider recorded read that `request`
// asks for, with its CRC made again (or spoilt as the recorded one was);
// none when the recorded reply is no whole read reply to cut.
std::optional<std::vector<std::uint8_t>> CutReadReply(const std::vector<std::uint8_t>& recordedRequest,
                                                      const std::vector<std::uint8_t>& recordedReply,
                                                      const std::vector<std::uint8_t>& request);
