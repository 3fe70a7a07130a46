// Win32 implementation of CSerialPort: an overlapped COM device, one reader
// thread (CommReader: line events or polling, every wait bounded), overlapped
// writes that the driver's write time-out ends, and a close that a driver
// which never gives its requests back cannot hang.
#include "serial/serial_port.h"
// Before anything that brings in windows.h: winsock2.h must come first.
#include "serial/tcp_endpoint_win32.h"

#include "serial/comm_reader_win32.h"
#include "serial/port_map.h"
#include "settings/unique_handle_win32.h"
#include "settings/utf16_win32.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <thread>

namespace {

constexpr DWORD kQueueBytes = 1024; // SetupComm: input and output queue
// Pause before a close, so that a reply just written can leave the line.
constexpr DWORD kClosePauseMs = 100;
// How long a close waits for the reader to leave before it lets the thread go
// and releases the device anyway.
constexpr DWORD kCloseBoundMs = 2000;
// How long past its own write time-out a driver may take to report it
// before the write is cancelled, and how long the cancel may take.
constexpr DWORD kWriteGraceMs = 1000;
constexpr DWORD kCancelMs = 500;

// "COM15" as [Ports] may give it: device names above COM9 open only
// through the \\.\ namespace, and the lower ones open there too.
std::wstring DeviceName(const std::string& path)
{
    std::wstring name = Widen(path);
    const bool bareCom = name.size() > 3 && ::_wcsnicmp(name.c_str(), L"COM", 3) == 0 &&
                         name.find_first_not_of(L"0123456789", 3) == std::wstring::npos;
    return bareCom ? L"\\\\.\\" + name : name;
}

UniqueHandle OpenComDevice(const std::string& path)
{
    if (path.empty())
        return {};
    return UniqueHandle(::CreateFileW(DeviceName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
}

// The line settings, DTR and RTS on, no flow control; every other DCB
// member as the driver reported it.
bool SetLine(HANDLE device, const LineSettings& line)
{
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(device, &dcb))
        return false;
    dcb.BaudRate = static_cast<DWORD>(line.baud);
    dcb.ByteSize = 8;
    dcb.Parity = line.parity == 'N' ? NOPARITY : line.parity == 'O' ? ODDPARITY : EVENPARITY;
    dcb.StopBits = line.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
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

bool ConfigureLine(HANDLE device, const LineSettings& line)
{
    if (!SetLine(device, line) || !SetTimeouts(device))
        return false;
    (void)::SetCommMask(device, EV_RXCHAR);
    (void)::SetupComm(device, kQueueBytes, kQueueBytes);
    // Drop what arrived before the port was ours; anything from here on is
    // delivered.
    (void)::PurgeComm(device, PURGE_TXCLEAR | PURGE_RXCLEAR);
    return true;
}

// What the reader thread shares with its port. Both hold it, so a reader
// that a driver keeps past a close's bound touches nothing freed, and the
// device handle closes only once neither uses it: a handle value closed
// under a running reader could be another object's by its next call.
struct ReaderState {
    ReaderState(UniqueHandle device, PortReadCallback read, PortLostCallback lost, void* owner)
        : device(std::move(device)), read(read), lost(lost), owner(owner)
    {
    }
    bool ready() const { return io && io->valid() && stop.valid() && ended.valid(); }

    const UniqueHandle device;
    // The records, mask and buffer the driver writes into; kept apart, since
    // a request the driver never gives back keeps them for good.
    std::shared_ptr<CommReaderIo> io = std::make_shared<CommReaderIo>();
    // Set by a close, or by a write whose request the driver would not give back.
    UniqueHandle stop {::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle ended {::CreateEventW(nullptr, TRUE, FALSE, nullptr)}; // the reader has left
    const PortReadCallback read;
    const PortLostCallback lost;
    void* const owner;
    PortReadCallback noise = nullptr; // set before the reader starts
    std::atomic<bool> closing {false};   // a close has begun
    std::atomic<bool> abandoned {false}; // the port no longer listens
    std::atomic<bool> lineGone {false};  // the reader ended on its own
};

void DeliverChunk(void* state, const ReceivedChunk& chunk)
{
    auto* s = static_cast<ReaderState*>(state);
    if (!s->abandoned && s->read)
        s->read(s->owner, chunk);
}

void DeliverNoise(void* state, const ReceivedChunk& chunk)
{
    auto* s = static_cast<ReaderState*>(state);
    if (!s->abandoned && s->noise)
        s->noise(s->owner, chunk);
}

void RunReader(const std::shared_ptr<ReaderState>& s, LineSettings line, std::chrono::microseconds burstGap,
               FrameBy framing)
{
    ReceiveFramer framer(ReceiveFramer::SilenceFor(line), &DeliverChunk, s.get(), burstGap);
    framer.SetNoiseHandler(&DeliverNoise);
    framer.SetFraming(framing);
    const auto end = CommReader(SystemCommCalls(), s->device.get(), *s->io, framer, s->stop.get()).Run();
    if (end == CommReader::End::LostPending) {
        // The driver still holds a request on this block: it stays for the
        // life of the process (about 1 KB per such unplug). The device
        // handle still closes with the state.
        static_cast<void>(new std::shared_ptr<CommReaderIo>(s->io));
    }
    if (!s->closing) {
        s->lineGone = true;
        if (s->lost && !s->abandoned)
            s->lost(s->owner);
    }
    ::SetEvent(s->ended.get());
}

} // namespace

struct CSerialPort::Platform {
    std::unique_ptr<OverlappedIo> writeIo = std::make_unique<OverlappedIo>(); // every write (UI thread)
    std::shared_ptr<ReaderState> reader; // holds the device while the port is open
    std::thread readThread;
    std::unique_ptr<TcpEndpoint> tcp; // instead of a device, for a TCP endpoint
    HANDLE device() const { return reader ? reader->device.get() : nullptr; }
};

CSerialPort::CSerialPort() : m_platform(std::make_unique<Platform>()) {}

CSerialPort::~CSerialPort()
{
    if (m_bOpen)
        Close();
}

// A COM port's driver sends at the line's speed (a virtual pair's driver
// may not; it is taken at its word).
bool CSerialPort::PacedByUart() const
{
    return !m_platform->tcp; // a TCP endpoint is paced by the timeline, as a virtual port
}

bool CSerialPort::LineGone() const
{
    return m_platform->reader && m_platform->reader->lineGone;
}

std::intptr_t CSerialPort::handle() const
{
    const HANDLE device = m_platform->device();
    return device ? reinterpret_cast<std::intptr_t>(device) : -1;
}

bool CSerialPort::DropConnections()
{
    if (!m_platform->tcp)
        return false;
    m_platform->tcp->DropConnections();
    return true;
}

std::string CSerialPort::Endpoint() const
{
    return m_platform->tcp ? m_platform->tcp->Address() : std::string();
}

int CSerialPort::Clients() const
{
    return m_platform->tcp ? m_platform->tcp->Clients() : 0;
}

int CSerialPort::OpenDevice(void* owner, int port, const std::string& path)
{
    Platform& p = *m_platform;
    if (m_bOpen || !p.writeIo || !p.writeIo->valid())
        return 0; // each object is opened once
    if (!BeginOpen(owner, port))
        return 0; // never opened with a guess
    if (IsTcpEndpointPath(path)) {
        p.tcp = TcpEndpoint::Open(path, m_lineSettings->secondClient, m_lineError);
        if (!p.tcp)
            return 0;
        p.readThread = std::thread(&CSerialPort::ReadThreadProc, this);
        m_bOpen = true;
        return 1;
    }

    UniqueHandle device = OpenComDevice(path);
    if (!device.valid() || !ConfigureLine(device.get(), *m_lineSettings))
        return 0;
    auto reader = std::make_shared<ReaderState>(std::move(device), m_pfnReadCallback, m_pfnLostCallback, owner);
    reader->noise = m_pfnNoiseCallback;
    if (!reader->ready())
        return 0;
    p.reader = reader;
    p.readThread = std::thread(&RunReader, reader, *m_lineSettings, m_burstGap, m_framing);
    m_bOpen = true;
    return 1;
}

// A TCP endpoint's reader; a COM device's runs RunReader, which holds its
// own state. Clients come and go; the endpoint stays until the close.
void CSerialPort::ReadThreadProc()
{
    ReceiveFramer framer(ReceiveFramer::SilenceFor(*m_lineSettings), m_pfnReadCallback, m_pOwner, m_burstGap);
    framer.SetNoiseHandler(m_pfnNoiseCallback);
    framer.SetFraming(m_framing);
    m_platform->tcp->Run(framer, [this](const std::string& line) {
        if (m_pfnNoteCallback)
            m_pfnNoteCallback(m_pOwner, line);
    });
}

int CSerialPort::Write(const std::uint8_t* data, std::uint32_t count)
{
    Platform& p = *m_platform;
    if (p.tcp)
        return p.tcp->Write(data, count) ? 1 : 0;
    if (!p.device() || !p.writeIo)
        return 0;
    // The driver ends the write at its time-out; one that does not is
    // cancelled, and one that ignores the cancel loses the line.
    const DWORD limit = 1000 + 10 * count + kWriteGraceMs;
    switch (WriteBounded(SystemCommCalls(), p.device(), *p.writeIo, data, count, limit, kCancelMs)) {
    case WriteEnd::Written:
        return 1;
    case WriteEnd::Failed:
        return 0;
    case WriteEnd::Stuck:
        break;
    }
    // The driver still owns the record: it is never freed or reused.
    OverlappedIo* const heldByDriver = p.writeIo.release();
    static_cast<void>(heldByDriver);
    if (p.reader)
        ::SetEvent(p.reader->stop.get()); // the reader reports the loss
    return 0;
}

void CSerialPort::Close()
{
    Platform& p = *m_platform;
    if (p.tcp) {
        ::Sleep(kClosePauseMs);
        p.tcp->Stop();
        p.readThread.join(); // WSAPoll wakes on the stop: nothing a driver holds
        p.tcp.reset();
        m_bOpen = false;
        return;
    }
    if (!p.reader)
        return;
    if (!p.reader->lineGone)
        ::Sleep(kClosePauseMs);
    p.reader->closing = true;
    ::SetEvent(p.reader->stop.get());
    // Also ends a request the reader made without waiting on it.
    (void)::CancelIoEx(p.device(), nullptr);
    if (::WaitForSingleObject(p.reader->ended.get(), kCloseBoundMs) == WAIT_OBJECT_0) {
        p.readThread.join();
    } else {
        // A driver call that never returns: the thread keeps its state, and
        // with it the device, until it leaves.
        p.reader->abandoned = true;
        p.readThread.detach();
    }
    p.reader.reset();
    m_bOpen = false;
}

bool ProbeSerialDevice(const std::string& path)
{
    if (IsTcpEndpointPath(path))
        return TcpEndpointAvailable(path);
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
    if (IsTcpEndpointPath(path))
        return ExplainTcpEndpointFailure(path);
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
