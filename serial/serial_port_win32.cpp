// Win32 implementation of CSerialPort: an overlapped COM device, one reader
// thread on WaitCommEvent + overlapped ReadFile, overlapped writes that the
// driver's write time-out ends.
#include "serial/serial_port.h"

#include "serial/port_map.h"
#include "serial/receive_framer.h"
#include "settings/unique_handle_win32.h"
#include "settings/utf16_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kQueueBytes = 1024; // SetupComm: input and output queue
constexpr DWORD kReadBytes = 1024;  // at most per ReadFile
// Pause before a close, so that a reply just written can leave the line.
constexpr DWORD kClosePauseMs = 100;
// The reader wakes for received characters and modem-line changes.
constexpr DWORD kReaderEvents = EV_RXCHAR | EV_CTS | EV_DSR;
// A close repeats SetCommMask(h, 0) at this pace until the reader is gone:
// a WaitCommEvent begun just after one call would otherwise wait on.
constexpr DWORD kWakeRepeatMs = 20;
// How long past its own write time-out a driver may take to report it
// before the write is cancelled.
constexpr DWORD kWriteGraceMs = 1000;

// One OVERLAPPED record with its own manual-reset event.
struct OverlappedIo {
    OverlappedIo() : event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) { ov.hEvent = event.get(); }
    UniqueHandle event;
    OVERLAPPED ov {};
};

UniqueHandle OpenComDevice(const std::string& path)
{
    if (path.empty())
        return {};
    return UniqueHandle(::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr));
}

// 9600 8N1, DTR and RTS on, no flow control; every other DCB member as the
// driver reported it.
bool SetLine(HANDLE device)
{
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(device, &dcb))
        return false;
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 1;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = 0;
    return ::SetCommState(device, &dcb);
}

// A read returns at once with what is queued; a write of n bytes gets
// 1000 + 10 n ms.
bool SetTimeouts(HANDLE device)
{
    COMMTIMEOUTS t {};
    (void)::GetCommTimeouts(device, &t);
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    t.WriteTotalTimeoutMultiplier = 10;
    t.WriteTotalTimeoutConstant = 1000;
    return ::SetCommTimeouts(device, &t);
}

bool ConfigureLine(HANDLE device)
{
    if (!SetLine(device) || !SetTimeouts(device))
        return false;
    (void)::SetCommMask(device, EV_RXCHAR);
    (void)::SetupComm(device, kQueueBytes, kQueueBytes);
    // Drop what arrived before the port was ours; anything from here on is
    // delivered.
    (void)::PurgeComm(device, PURGE_TXCLEAR | PURGE_RXCLEAR);
    return true;
}

DWORD MillisecondsUp(std::chrono::microseconds left)
{
    return static_cast<DWORD>((left.count() + 999) / 1000);
}

} // namespace

struct CSerialPort::Platform {
    UniqueHandle device;
    OverlappedIo writeIo;        // every write (UI thread)
    OverlappedIo waitIo, readIo; // the reader's line-event wait and reads
    UniqueHandle readerEnded;    // set by the reader as it leaves
    std::thread readThread;
    std::atomic<bool> stopping {false}; // a close has begun
    std::atomic<bool> lineGone {false}; // the reader ended on its own

    bool ready() const { return writeIo.event.valid() && waitIo.event.valid() && readIo.event.valid(); }
};

namespace {

// The reader thread's loop: waits for line events, reads what is queued and
// feeds it to the framer, and wakes when the framer's silence runs out.
class Reader {
public:
    Reader(HANDLE device, OverlappedIo& wait, OverlappedIo& read, ReceiveFramer& framer,
           const std::atomic<bool>& stopping)
        : m_device(device), m_wait(wait), m_read(read), m_framer(framer), m_stopping(stopping)
    {
    }

    // Returns at a close, or when the line is gone; no wait is left pending.
    void Run()
    {
        (void)::SetCommMask(m_device, kReaderEvents);
        while (Drain() && !m_stopping && (m_waiting ? AwaitEvent() : StartWait())) {
        }
        if (m_waiting)
            EndPendingWait();
    }

private:
    // Reads every queued byte, at most kReadBytes per read. False when the
    // line is gone.
    bool Drain()
    {
        for (;;) {
            DWORD errors = 0;
            COMSTAT stat {};
            if (!::ClearCommError(m_device, &errors, &stat))
                return false;
            if (stat.cbInQue == 0)
                return true;
            std::uint8_t buffer[kReadBytes];
            DWORD got = 0;
            if (!::ReadFile(m_device, buffer, std::min(stat.cbInQue, kReadBytes), &got, &m_read.ov)) {
                if (::GetLastError() != ERROR_IO_PENDING || !::GetOverlappedResult(m_device, &m_read.ov, &got, TRUE))
                    return false;
            }
            if (got == 0)
                return false; // bytes queued that cannot be read
            // A chunk whose silence ran out while this thread was late ends
            // before the new bytes.
            const auto now = Clock::now();
            m_framer.Expire(now);
            m_framer.Feed(buffer, got, now);
        }
    }

    // Begins the wait for the next line event. True to go on (pending, or
    // already completed: the loop drains first either way).
    bool StartWait()
    {
        m_mask = 0;
        if (::WaitCommEvent(m_device, &m_mask, &m_wait.ov))
            return true;
        DWORD error = ::GetLastError();
        if (error == ERROR_NOT_SUPPORTED && !m_charactersOnly) {
            // A driver that cannot report modem lines is waited on for
            // characters alone.
            m_charactersOnly = true;
            (void)::SetCommMask(m_device, EV_RXCHAR);
            if (::WaitCommEvent(m_device, &m_mask, &m_wait.ov))
                return true;
            error = ::GetLastError();
        }
        m_waiting = error == ERROR_IO_PENDING;
        return m_waiting;
    }

    // Waits for the pending line event, or until the gathered bytes have been
    // silent long enough to end their chunk. False when the wait failed: the
    // line is gone, or the close ended it.
    bool AwaitEvent()
    {
        const auto left = m_framer.TimeLeft(Clock::now());
        if (::WaitForSingleObject(m_wait.ov.hEvent, left ? MillisecondsUp(*left) : INFINITE) == WAIT_TIMEOUT) {
            m_framer.Expire(Clock::now());
            return true;
        }
        DWORD unused = 0;
        const bool completed = ::GetOverlappedResult(m_device, &m_wait.ov, &unused, FALSE);
        m_waiting = false;
        return completed;
    }

    // The records must not be in use once the thread has gone: SetCommMask(h,
    // 0) ends the wait (CancelIoEx does not, under Wine).
    void EndPendingWait()
    {
        (void)::SetCommMask(m_device, 0);
        (void)::CancelIoEx(m_device, &m_wait.ov);
        DWORD unused = 0;
        (void)::GetOverlappedResult(m_device, &m_wait.ov, &unused, TRUE);
        m_waiting = false;
    }

    HANDLE m_device;
    OverlappedIo& m_wait;
    OverlappedIo& m_read;
    ReceiveFramer& m_framer;
    const std::atomic<bool>& m_stopping;
    DWORD m_mask = 0;
    bool m_waiting = false;
    bool m_charactersOnly = false;
};

} // namespace

CSerialPort::CSerialPort() : m_platform(std::make_unique<Platform>()) {}

CSerialPort::~CSerialPort()
{
    if (m_bOpen)
        Close();
}

bool CSerialPort::LineGone() const
{
    return m_platform->lineGone;
}

std::intptr_t CSerialPort::handle() const
{
    return m_platform->device.valid() ? reinterpret_cast<std::intptr_t>(m_platform->device.get()) : -1;
}

int CSerialPort::Open(void* owner, int port)
{
    return OpenDevice(owner, port, ComPortPath(port));
}

int CSerialPort::OpenDevice(void* owner, int port, const std::string& path)
{
    Platform& p = *m_platform;
    if (m_bOpen || !p.ready())
        return 0; // each object is opened once
    m_nPort = port;
    m_nBaudRate = 9600;
    m_nParity = 0;
    m_nByteSize = 8;
    m_nStopBits = 0;
    m_burstGap = ConfiguredBurstGap();
    m_pOwner = owner;

    UniqueHandle device = OpenComDevice(path);
    if (!device.valid() || !ConfigureLine(device.get()))
        return 0;
    UniqueHandle ended(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ended.valid())
        return 0;

    p.device = std::move(device);
    p.readerEnded = std::move(ended);
    p.stopping = false;
    p.lineGone = false;
    p.readThread = std::thread(&CSerialPort::ReadThreadProc, this);
    m_bOpen = true;
    return 1;
}

void CSerialPort::ReadThreadProc()
{
    Platform& p = *m_platform;
    ReceiveFramer framer(ReceiveFramer::SilenceFor(m_nBaudRate), m_pfnReadCallback, m_pOwner, m_burstGap);
    Reader(p.device.get(), p.waitIo, p.readIo, framer, p.stopping).Run();
    if (!p.stopping) {
        p.lineGone = true;
        if (m_pfnLostCallback)
            m_pfnLostCallback(m_pOwner);
    }
    ::SetEvent(p.readerEnded.get());
}

int CSerialPort::Write(const std::uint8_t* data, std::uint32_t count)
{
    Platform& p = *m_platform;
    if (!p.device.valid())
        return 0;
    const HANDLE device = p.device.get();
    DWORD written = 0;
    if (::WriteFile(device, data, count, &written, &p.writeIo.ov))
        return written == count ? 1 : 0;
    if (::GetLastError() != ERROR_IO_PENDING)
        return 0;
    // The driver ends the write at its time-out; one that does not is cut
    // off here, so the UI thread never waits for good.
    const DWORD limit = 1000 + 10 * count + kWriteGraceMs;
    if (::WaitForSingleObject(p.writeIo.ov.hEvent, limit) == WAIT_TIMEOUT)
        (void)::CancelIoEx(device, &p.writeIo.ov);
    if (!::GetOverlappedResult(device, &p.writeIo.ov, &written, TRUE))
        return 0;
    return written == count ? 1 : 0;
}

void CSerialPort::Close()
{
    Platform& p = *m_platform;
    if (!p.device.valid())
        return;
    if (!p.lineGone)
        ::Sleep(kClosePauseMs);
    p.stopping = true;
    if (p.readThread.joinable()) {
        do
            (void)::SetCommMask(p.device.get(), 0);
        while (::WaitForSingleObject(p.readerEnded.get(), kWakeRepeatMs) == WAIT_TIMEOUT);
        p.readThread.join();
    }
    p.device.reset();
    p.readerEnded.reset();
    p.lineGone = false;
    m_bOpen = false;
}

bool ProbeSerialDevice(const std::string& path)
{
    // Under Wine a COM number without a device still opens; its first serial
    // call fails. A port is there when it opens and reports its line.
    UniqueHandle device = OpenComDevice(path);
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    return device.valid() && ::GetCommState(device.get(), &dcb);
}

std::string ExplainOpenFailure(const std::string& path)
{
    if (path.empty())
        return "no device is assigned to this COM number";
    UniqueHandle device = OpenComDevice(path);
    if (!device.valid()) {
        switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "the device does not exist";
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return "the device is busy (another program holds it) or access is denied";
        default:
            return "the device cannot be opened (error " + std::to_string(::GetLastError()) + ")";
        }
    }
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(device.get(), &dcb))
        return "the device is not a serial line";
    return "no failure";
}
