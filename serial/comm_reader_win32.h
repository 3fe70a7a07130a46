#pragma once
// Windows only: the reader loop of an open COM port and its bounded write,
// over the CommCalls seam. Nothing here waits without a bound: drivers that
// never finish a request after an unplug, or answer line-event calls with
// error 87, cannot hang the reader, a close or the UI thread.
#include "serial/comm_calls_win32.h"
#include "serial/receive_framer.h"
#include "settings/unique_handle_win32.h"

#include <cstdint>

// One OVERLAPPED record with its own manual-reset event.
struct OverlappedIo {
    OverlappedIo() : event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) { ov.hEvent = event.get(); }
    bool valid() const { return event.valid(); }
    HANDLE ev() const { return event.get(); }
    UniqueHandle event;
    OVERLAPPED ov {};
};

// Everything a driver may write into while a reader's request is pending:
// both records, the line-event mask and the read buffer. One block, so that
// whoever keeps the records for as long as the driver may hold a request
// (End::LostPending) keeps the rest too; never on a thread's stack.
struct CommReaderIo {
    static constexpr DWORD kReadBytes = 1024; // at most per ReadFile
    bool valid() const { return wait.valid() && read.valid(); }
    OverlappedIo wait, read;
    DWORD mask = 0;                    // WaitCommEvent's
    std::uint8_t buffer[kReadBytes] {}; // ReadFile's
};

struct CommLimits {
    // The longest the reader waits before asking the driver whether the line
    // is still there (ClearCommError).
    DWORD healthMs = 1000;
    // How long a cancelled request may take to finish.
    DWORD cancelMs = 500;
    // Without line events: how long a read waits for a first byte.
    DWORD pollMs = 5;
};

// Runs on the port's reader thread until `stop` is set or the line stops
// answering. Reads what arrives and feeds it to the framer.
class CommReader {
public:
    enum class End {
        Stopped,     // `stop` was set; no request is left pending
        Lost,        // the line stopped answering; no request is left pending
        LostPending, // the line stopped answering and a cancelled request never
                     // finished: `io` must outlive the process's use
    };

    CommReader(CommCalls& calls, HANDLE device, CommReaderIo& io, ReceiveFramer& framer, HANDLE stop,
               CommLimits limits = {});
    End Run();

    // True once the driver refused line events and the reader polls.
    bool polling() const { return m_polling; }

private:
    enum class Step { Go, Stop, Lost, LostPending };
    enum class Wake { Done, Stop, Timeout };

    Step EventStep();
    Step PollStep();
    Step StartWait();
    Step AwaitWait();
    Step Drain();
    Step ReadOnce(DWORD want, DWORD& got);
    void EnterPolling();
    bool Healthy();
    Wake Await(OverlappedIo& io, DWORD ms);
    bool EndPending(OverlappedIo& io);
    DWORD WaitBound() const;
    void Deliver(const std::uint8_t* data, DWORD count);

    CommCalls& m_calls;
    HANDLE m_device;
    CommReaderIo& m_io;
    OverlappedIo& m_wait;
    OverlappedIo& m_read;
    ReceiveFramer& m_framer;
    HANDLE m_stop;
    CommLimits m_limits;
    bool m_waiting = false;
    bool m_charactersOnly = false;
    bool m_polling = false;
    bool m_pollReadsWait = false;   // the poll read's time-outs were set
    bool m_clearRefused = false;    // ClearCommError answers 87: reads are blind
    ULONGLONG m_lastHealth = 0;
};

enum class WriteEnd { Written, Failed, Stuck };

// Writes `count` bytes through `io`, waiting at most `limitMs` for the driver
// to finish, then cancels. Stuck: the driver ignored the cancel too, so
// `io` is still in the driver's hands and must never be freed or reused.
WriteEnd WriteBounded(CommCalls& calls, HANDLE device, OverlappedIo& io, const std::uint8_t* data, DWORD count,
                      DWORD limitMs, DWORD cancelMs);
