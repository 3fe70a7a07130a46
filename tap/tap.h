#pragma once
#include "responders/poll_counter.h"
#include "responders/poll_event.h"
#include "serial/channel_link.h"
#include "tap/deadline_timer.h"
#include "tap/exchange.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// A line between the backend and a real device: the backend side's link
// (the line's own) has the tap as its answerer, and the tap owns a second
// link on the device. Bytes go through unchanged, at the line's pace; each
// request and what the device sent back within the time-out is one
// recorded line, in the order they happened.
class Tap : public PollAnswerer {
public:
    using Record = std::function<void(const PollEvent& event)>;
    static constexpr std::chrono::milliseconds kDefaultTimeout {1000};
    static constexpr std::chrono::milliseconds kMinTimeout {10}, kMaxTimeout {60'000};

    // `device`: a [Ports] value (a device path, pty:PATH, a TCP endpoint).
    // `record` is called under the tap's lock and must not wait.
    Tap(Channel channel, CChannelLink& backend, std::string device, std::chrono::milliseconds timeout, Record record);
    // Stop, if not done.
    ~Tap();
    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;

    // UI thread: opens the device side, its lines on `pane`; a device that
    // is not there is retried about once a second through `ui`, as a lost
    // one is.
    void Start(LogSink* pane, UiRunner& ui);
    // UI thread, once the backend side's port is closed: closes the device
    // side, then records the exchange still open.
    void Stop();

    // The backend side's requests (its reader thread).
    ReplyPlan Answer(Line line, const ReceivedChunk& request) override;

    CChannelLink& DeviceLink() { return m_device; }
    // Told of each exchange as of any poll (the event log, the figures,
    // stats and wait); null: nobody. Set before Start.
    void SetObserver(PollObserver* observer) { m_observer = observer; }

private:
    // The device side's chunks: replies, not requests.
    class DeviceSide : public PollAnswerer {
    public:
        explicit DeviceSide(Tap& tap) : m_tap(tap) {}
        ReplyPlan Answer(Line, const ReceivedChunk& chunk) override;

    private:
        Tap& m_tap;
    };

    void FromDevice(const ReceivedChunk& chunk);
    void ForwardDone(unsigned long ticket, const TransmitTimeline::Outcome& outcome);
    void Expired(unsigned long ticket);
    void CloseOpen(); // under m_mutex
    std::chrono::nanoseconds Character();

    const Channel m_channel;
    CChannelLink& m_backend;
    const std::string m_deviceValue;
    const std::chrono::milliseconds m_timeout;
    const Record m_record;
    PollObserver* m_observer = nullptr;
    PollCounter m_polls;
    DeviceSide m_deviceSide {*this};
    CChannelLink m_device;
    std::mutex m_mutex;
    std::optional<Exchange> m_open; // under m_mutex
    unsigned long m_ticket = 0;     // under m_mutex: the open exchange's
    bool m_stopped = false;         // UI thread
    DeadlineTimer m_timer {[this](unsigned long ticket) { Expired(ticket); }};
};
