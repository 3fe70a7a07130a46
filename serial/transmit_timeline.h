#pragma once
#include "serial/line_settings.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

// Bytes to go out a while after what went before them.
struct TimedBytes {
    std::chrono::microseconds after {0}; // a recorded reply's time is finer than a millisecond
    std::vector<std::uint8_t> bytes;
};

// How the line's characters take time. A real port's UART spaces them
// itself; a virtual port has none, so the timeline spaces them by the
// character time (`paced`). On a bus several devices share the pair, so
// replies that overlap in time collide.
struct WireTiming {
    bool paced = false;
    std::chrono::nanoseconds character {0};
    bool bus = false;
};

// Everything a line sends: each reply's bytes are written at their times by
// a thread of the line's own, so a reader never sleeps and goes on reading
// and answering, and neither line waits for the other. A reply that needs no
// wait on an unpaced line is written at once by the caller.
//  - Paced: byte k of a part is written once k + 1 character times have
//    passed since the part began, when a receiver would have it off the
//    wire: never sooner, and a late wake-up writes what is due at once.
//  - One sender's replies (and every reply on a point-to-point line) queue
//    behind each other: one UART sends one thing at a time.
//  - On a bus, where two senders' paced replies would be on the pair in the
//    same character time, the pair carries one character: the earlier
//    reply's byte with bits flipped (a mask drawn from the line's seeded
//    generator, never zero), and the later reply's byte is lost. Both
//    replies are told whom they collided with.
class TransmitTimeline {
public:
    using Clock = std::chrono::steady_clock;
    // Writes bytes to the port; false when they did not all go. Any thread.
    using Write = std::function<bool(const std::uint8_t* data, std::uint32_t count)>;
    // A part has gone out as `data` (what really went): the pane's line.
    using PartSent = std::function<void(const std::uint8_t* data, std::uint32_t count)>;
    enum class End { AllSent, SendFailed, Cancelled };
    struct Outcome {
        End end = End::AllSent;
        std::vector<std::uint8_t> sent;
        Clock::time_point firstDue;  // when the reply was due to begin
        Clock::time_point firstSent; // its first byte written (epoch: none was)
        Clock::time_point lastSent;  // its last byte written
        std::optional<int> collidedWith; // the other sender, on a bus
    };
    // Told once, on the timeline's thread, the caller's, or a cancelling one.
    using Done = std::function<void(const Outcome& outcome)>;
    struct Reply {
        std::vector<TimedBytes> parts; // the first part `after` the origin
        Clock::time_point origin;      // the request's end
        int sender = -1;               // its 485 address; -1 on 232
        Done done;                     // may be empty
    };

    TransmitTimeline(Write write, PartSent partSent) : m_write(std::move(write)), m_partSent(std::move(partSent)) {}
    ~TransmitTimeline();
    TransmitTimeline(const TransmitTimeline&) = delete;
    TransmitTimeline& operator=(const TransmitTimeline&) = delete;

    // While nothing waits (a port opening).
    void SetWiring(const WireTiming& wiring);
    bool Paced();
    // The collision masks and turnarounds start again from `seed`.
    void Reseed(unsigned seed);
    // A draw from `range`, from the line's seeded generator.
    std::chrono::milliseconds Draw(const MsRange& range);

    // Returns at once unless the reply is written right away. Any thread.
    void Schedule(Reply reply);
    // When `sender`'s last reply ended (or will, when one is under way).
    std::optional<Clock::time_point> LastReplyEnd(int sender);

    // Gives up every part not sent yet, once a write under way is out, and
    // every reply scheduled until Resume: the port is closing. Any thread
    // but the timeline's.
    void Hold();
    void Resume();

private:
    struct Slot {
        Clock::time_point due; // when it may be written
        std::uint8_t byte;
        std::size_t part;
        bool lost = false;    // collided away
        bool flipped = false; // already corrupted by a collision
    };
    struct Job {
        std::vector<Slot> wire;
        std::size_t next = 0;
        std::vector<std::uint8_t> partOut; // the part being written, as it went
        int sender = -1;
        Done done;
        Outcome outcome;
    };
    bool WritesAtOnce(const Reply& reply) const;
    void WriteNow(Reply& reply);
    Job Lay(const Reply& reply) const;
    void QueueBehind(Job& job);
    void Collide(Job& job);
    bool Waits(std::list<Job>::iterator job) const;
    void Run();
    void SendNext(Job& job, std::unique_lock<std::mutex>& lock);
    void Finish(Job& job, std::unique_lock<std::mutex>& lock);

    Write m_write;
    PartSent m_partSent;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    WireTiming m_wiring;                    // under m_mutex
    std::mt19937 m_random {1};              // under m_mutex
    std::list<Job> m_jobs;                  // under m_mutex
    std::map<int, Clock::time_point> m_ends; // under m_mutex: each sender's last reply end
    bool m_stopping = false;                // under m_mutex
    bool m_inFlight = false;                // under m_mutex: a write is under way
    bool m_held = false;                    // under m_mutex
    std::thread m_thread;                   // started with the first job
};
