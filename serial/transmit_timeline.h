#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

// Bytes to go out a while after what went before them.
struct TimedBytes {
    std::chrono::milliseconds after {0};
    std::vector<std::uint8_t> bytes;
};

// What a line sends later (a reply held back on purpose, the rest of a split
// one): each part written at its time by a thread of the line's own, so the
// reader never sleeps and goes on reading and answering, and neither line
// waits for the other. Parts of different replies go out in time order.
class TransmitTimeline {
public:
    // Writes a part; nonzero when written.
    using Send = std::function<int(const std::uint8_t* data, std::uint32_t count)>;
    enum class End { AllSent, SendFailed, Cancelled };
    // Told, on the timeline's thread (or the cancelling one), how the parts
    // went and every byte that went out.
    using Done = std::function<void(End end, std::vector<std::uint8_t> sent)>;

    explicit TransmitTimeline(Send send) : m_send(std::move(send)) {}
    ~TransmitTimeline();
    TransmitTimeline(const TransmitTimeline&) = delete;
    TransmitTimeline& operator=(const TransmitTimeline&) = delete;

    // The first part `after` now, each next one `after` the one before it
    // went out. Returns at once. Any thread.
    void Schedule(std::vector<TimedBytes> parts, Done done);
    // Gives up every part not sent yet, once a part being written is out,
    // and every job scheduled until Resume: the port is closing. Any thread
    // but the timeline's.
    void Hold();
    void Resume();

private:
    using Clock = std::chrono::steady_clock;
    struct Job {
        std::vector<TimedBytes> parts;
        std::size_t next = 0;
        Clock::time_point due;
        std::vector<std::uint8_t> sent;
        Done done;
    };
    void Run();
    void SendNext(Job& job, std::unique_lock<std::mutex>& lock);

    Send m_send;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::list<Job> m_jobs;          // under m_mutex
    bool m_stopping = false;        // under m_mutex
    bool m_inFlight = false;        // under m_mutex: a part is being written
    bool m_held = false;            // under m_mutex
    unsigned long m_cancels = 0;    // under m_mutex
    std::thread m_thread;           // started with the first job
};
