#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "serial/line_settings.h"

// A request chunk as the framer hands it on: its bytes (valid only during
// the call; count at least 1, one zero byte after them) and its times.
struct ReceivedChunk {
    const std::uint8_t* data = nullptr;
    std::uint32_t count = 0;
    std::chrono::steady_clock::time_point lastByte; // when its last byte was read
    // The quiet on the line before its first byte; none for a line's first.
    std::optional<std::chrono::steady_clock::duration> silenceBefore;
};
// What ends a received chunk: a request's length or the silence (a
// backend's side), or the silence only (a device's replies, to a tap).
enum class FrameBy { Requests, Silence };
// Receives every chunk read from a port, on the port's reader thread.
using PortReadCallback = void (*)(void* owner, const ReceivedChunk& chunk);
// Told, on the reader thread, that the line went away without a close
// (hang-up, end of file, read error); the reader then ends.
using PortLostCallback = void (*)(void* owner);
// Told, on the reader thread, a line for the pane about the port's
// connections (a TCP endpoint's clients coming and going).
using PortNoteCallback = void (*)(void* owner, const std::string& line);

// One open COM port at the line settings of conn.ini (9600 8N1 by default),
// no flow control, DTR and RTS raised, with
// one reader thread that gathers received bytes into request chunks
// (ReceiveFramer) and hands each to m_pfnReadCallback. Created, opened, closed and deleted by its channel link
// on the UI thread. The OS handles live in the platform file
// (serial_port_posix.cpp or serial_port_win32.cpp).
class CSerialPort {
public:
    CSerialPort();
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Opens COM `port` through the port map. 1 when open and reading, else 0
    // with nothing held.
    int Open(void* owner, int port);
    // Opens the device at `path` as COM `port`.
    int OpenDevice(void* owner, int port, const std::string& path);

    // Blocks until all bytes are taken by the driver or the write time-out
    // (1000 ms + 10 ms per byte) passes. 1 only when every byte was written.
    int Write(const std::uint8_t* data, std::uint32_t count);

    // Stops the reader thread and releases the device. Does nothing when not
    // open. The read callback must return by itself; the link's never waits
    // for the UI thread.
    void Close();

    // True once the reader has ended on its own: the line is gone.
    bool LineGone() const;
    // Whether a UART spaces the bytes written at the line's speed; a virtual
    // port or a pseudo-terminal takes them at memory speed.
    bool PacedByUart() const;

    // A TCP endpoint ([Ports] tcp-listen: or tcp-connect:) only: ends every
    // connection now; the endpoint listens or redials on. False on a serial
    // line, where there is nothing to drop. Any thread.
    bool DropConnections();
    // A TCP endpoint's address as it is bound or dialled ("tcp-listen
    // 127.0.0.1:5020"); empty for a serial line.
    std::string Endpoint() const;
    // A TCP endpoint's connected clients now; 0 for a serial line.
    int Clients() const;

    // The open device's OS handle (a descriptor, or a HANDLE on Windows);
    // -1 when nothing is held.
    std::intptr_t handle() const;

    // Set by the creator before Open; never changed while the reader runs.
    PortReadCallback m_pfnReadCallback = nullptr;
    PortLostCallback m_pfnLostCallback = nullptr;
    // Told of received bytes the framer took for noise (logged, not answered).
    PortReadCallback m_pfnNoiseCallback = nullptr;
    PortNoteCallback m_pfnNoteCallback = nullptr;
    FrameBy m_framing = FrameBy::Requests;

    // Line settings, as recorded by Open (m_nParity and m_nStopBits in the
    // Windows DCB's numbers).
    int m_nPort = -1;
    int m_nBaudRate = 9600;
    int m_nParity = 0;   // none
    int m_nByteSize = 8;
    int m_nStopBits = 0; // one stop bit
    std::chrono::microseconds m_burstGap {50'000}; // see ConfiguredBurstGap

    bool m_bOpen = false;
    void* m_pOwner = nullptr;

    // The line settings Open takes: conn.ini's [Line], unless set before.
    std::optional<LineSettings> m_lineSettings;
    // Why the last Open failed when the line settings or a TCP endpoint
    // were wrong, in one sentence; else empty.
    std::string m_lineError;

private:
    struct Platform; // device handle, wake-up handle, reader thread
    // The start of every system's OpenDevice: the port, its owner and the
    // line settings recorded in the members above; false (and m_lineError)
    // when conn.ini's are wrong.
    bool BeginOpen(void* owner, int port);
    std::unique_ptr<Platform> m_platform;

    void ReadThreadProc();
};

// True when the device at `path` can be opened exclusively right now: the
// same open and lock as CSerialPort::Open, released at once. A virtual port
// is available when its link path is free.
bool ProbeSerialDevice(const std::string& path);

// Why the device at `path` does not open now, in a few words (missing,
// busy, not a terminal, permission, ...), for messages to the operator.
std::string ExplainOpenFailure(const std::string& path);
