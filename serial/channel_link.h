#pragma once
#include "serial/channel_seams.h"
#include "serial/log_text.h"
#include "serial/serial_port.h"
#include "serial/transmit_timeline.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// One channel: its current port (owned), its log pane, its UI thread and
// what answers its requests. Opening, closing and retrying run on the UI
// thread; a received chunk is logged and answered on the port's reader
// thread; Send may come from either.
class CChannelLink {
public:
    CChannelLink() = default;
    ~CChannelLink();
    CChannelLink(const CChannelLink&) = delete;
    CChannelLink& operator=(const CChannelLink&) = delete;

    // Set on the UI thread while no port is open; null: lines dropped, no
    // retries, no replies asked for.
    void SetLogSink(LogSink* sink) { m_sink = sink; }
    // A probe still asking about a port is waited for first: it posts to
    // the runner it started with.
    void SetUiRunner(UiRunner* ui);
    // Whether COM `port` opens now, asked on a worker before each retry
    // (ProbeSerialDevice by default; tests put in their own).
    using PortProbe = std::function<bool(int port)>;
    void SetPortProbe(PortProbe probe) { m_portProbe = std::move(probe); }
    void SetPollAnswerer(PollAnswerer* answerer) { m_answerer = answerer; }
    // Set on the UI thread while no port is open. `device`: a [Ports] value
    // (a device path, pty:PATH, tcp-listen:/tcp-connect:) that every open
    // and retry takes in place of the COM map's; empty: the map's.
    void SetDevice(std::string device) { m_device = std::move(device); }
    // How the port's reader ends chunks (a tap's device side: silence only).
    void SetFraming(FrameBy framing) { m_framing = framing; }

    // Closes the current port, then opens COM `port` (nothing for 0 or less)
    // and logs the outcome. 1 when open. Ends any retrying.
    int OpenPort(int port, PortReadCallback callback);
    // After a failed OpenPort: tries COM `port` again about once a second,
    // silently, until it opens (logged as any open) or the port is opened or
    // closed by the operator. A lost port is retried the same way.
    void KeepTrying(int port, PortReadCallback callback);
    // 1 when there was a port to close (now closed and deleted).
    int ClosePort();

    // Tells the operator, once, that conn.ini could not be saved; again only
    // after a save has succeeded in between.
    void NoteSettingsWrite(bool saved);
    // Writes a frame and logs it, or logs why nothing was sent. 1 when written.
    // Any thread; frames from two threads go out whole, one after the other.
    int Send(const std::uint8_t* data, std::uint32_t count);
    // Sends a reply for a request that ended at `origin`, after the
    // device's turnaround, on the line's transmit timeline: paced where no
    // UART paces it, each part at its time, queued or collided with others
    // as the line has it. Returns at once unless it can be written at once.
    // A close of the port gives up what is left, as a real line would lose
    // it. Any thread.
    void Transmit(ReplyPlan plan, std::chrono::steady_clock::time_point origin);
    // The device's response time before each reply: of one sender (a 485
    // address, or -1 for the 232 device); none: the open line's ([Line]
    // Turnaround). Any thread.
    void SetTurnaround(int sender, std::optional<MsRange> range);
    MsRange Turnaround(int sender);
    // The senders with a turnaround of their own.
    std::map<int, MsRange> Turnarounds();
    // Whether the open port's bytes are spaced here (no UART spaces them).
    bool Paced() { return m_timeline.Paced(); }
    // Whether the open line's characters take their time on the wire,
    // spaced here or by a UART; false while no port is open.
    bool Spaced();
    // The line's draws (turnarounds, collisions) start again from `seed`.
    void Reseed(unsigned seed) { m_timeline.Reseed(seed); }
    // The open port's TCP endpoint as bound ("tcp-listen 127.0.0.1:5020")
    // and its clients now; empty and 0 for a serial line or no port. Any thread.
    std::string Endpoint();
    int Clients();
    // The settings of the open port's line; none while no port is open.
    std::optional<LineSettings> OpenLine();
    // Appends `line` + CR LF to the pane's queue. Any thread; never waits.
    void AppendLogLine(std::string line);

    // The receive handlers, on the port's reader thread: log the chunk, then
    // ask for the reply and send it. Always true.
    bool OnReceive232(const ReceivedChunk& chunk);
    bool OnReceive485(const ReceivedChunk& chunk);

    std::unique_ptr<CSerialPort> m_pPort;

    // The retry interval of lost ports and missing stored ports.
    static constexpr int kRetryMs = 1000;

private:
    void OnReceive(const ReceivedChunk& chunk, PollAnswerer::Line line);
    bool WriteToPort(const std::uint8_t* data, std::uint32_t count);

    bool OpenQuietly(int port, PortReadCallback callback);
    void ClosePortNow();
    static void OnPortLost(void* owner); // reader thread
    static void OnNoise(void* owner, const ReceivedChunk& chunk); // reader thread
    static void OnNote(void* owner, const std::string& line);     // reader thread
    void LogOpened(int port);
    std::string PortName(int port) const; // as the pane's lines name it
    void HandleLoss();                   // UI thread
    void ScheduleRetry();
    void TryReopen(unsigned long generation);
    void ProbeAnswered(unsigned long generation, bool there);
    void JoinProbe();

    LogSink* m_sink = nullptr;
    UiRunner* m_ui = nullptr;
    PollAnswerer* m_answerer = nullptr;
    std::mutex m_sendMutex; // one write to the port at a time
    std::string m_openError; // UI thread: why the last open failed, when the line settings were wrong
    std::string m_device;    // UI thread: opened in place of the COM map's; empty: the map's
    FrameBy m_framing = FrameBy::Requests; // UI thread
    std::mutex m_lineMutex;
    std::map<int, MsRange> m_turnarounds; // under m_lineMutex: senders' own
    std::optional<LineSettings> m_line;   // under m_lineMutex: the open port's
    bool m_spaced = false;                // under m_lineMutex: see Spaced
    bool m_closing = false;               // under m_sendMutex: ClosePortNow runs
    TransmitTimeline m_timeline {[this](const std::uint8_t* data, std::uint32_t count) { return WriteToPort(data, count); },
                                 [this](const std::uint8_t* data, std::uint32_t count) {
                                     AppendLogLine(GetTimeStamp() + " 发送：" + FormatHexText(data, count));
                                 }};

    // UI thread only. Every open or close by the operator starts a new
    // generation, which ends the retries of the one before.
    unsigned long m_generation = 0;
    int m_nRetryPort = 0;
    PortReadCallback m_retryCallback = nullptr;
    // A retry asks whether the port opens on this thread, so a port that
    // takes seconds to answer (a Bluetooth one out of reach) never holds up
    // the UI thread; the open follows there once the port is there.
    PortProbe m_portProbe;
    std::thread m_probe; // UI thread: joinable while its answer is to come
    std::atomic<bool> m_bSaveFailed {false}; // saves come from reader threads too
    // Tasks queued for later hold this weakly: a link that is gone runs none.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

extern CChannelLink g_link232;
extern CChannelLink g_link485;

// The pane's line of a poll whose connection a fault dropped.
constexpr const char* kDisconnectedByFault = "故障：断开连接";

// A chunk of more than this many bytes is neither logged nor answered.
constexpr std::uint32_t kMaxChunkBytes = 1024;

void ReadCallback232(void* owner, const ReceivedChunk& chunk);
void ReadCallback485(void* owner, const ReceivedChunk& chunk);
