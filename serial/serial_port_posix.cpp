// POSIX implementation of CSerialPort: termios for the line, flock for
// exclusivity, ppoll() on the device and an eventfd for the reader thread.
#include "serial/serial_port.h"

#include "serial/backend_drain_posix.h"
#include "serial/device_posix.h"
#include "serial/port_map.h"
#include "serial/receive_framer.h"
#include "serial/tcp_endpoint_posix.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes taken from the driver per read; the framer decides what a chunk is.
constexpr std::size_t kReadBytes = 4096;
// Pause before a close, so that a reply just written can leave the line.
constexpr auto kClosePause = std::chrono::milliseconds(100);

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

timespec ToTimespec(std::chrono::microseconds left)
{
    timespec ts {};
    ts.tv_sec = static_cast<time_t>(left.count() / 1000000);
    ts.tv_nsec = static_cast<long>(left.count() % 1000000) * 1000;
    return ts;
}

} // namespace

struct CSerialPort::Platform {
    OpenedDevice line;   // the open line (and a virtual port's other side)
    std::unique_ptr<TcpEndpoint> tcp; // instead of `line`, for a TCP endpoint
    UniqueFd closeEvent; // eventfd that wakes the reader to end
    std::thread readThread;
    std::atomic<bool> lineGone {false}; // the reader ended on its own

    // False when the line is gone: hang-up, end of file or a read error.
    bool ReadAvailable(ReceiveFramer& framer);
};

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

bool CSerialPort::PacedByUart() const
{
    if (m_platform->tcp)
        return false; // the timeline paces it, as a virtual port
    const int fd = m_platform->line.fd.get();
    struct stat st {};
    if (!m_platform->line.link.empty() || fd < 0 || ::fstat(fd, &st) != 0)
        return false;
    // Pseudo-terminal sides (Unix 98: majors 136-143), as socat makes them.
    const unsigned kind = major(st.st_rdev);
    return !(kind >= 136 && kind <= 143);
}

std::intptr_t CSerialPort::handle() const
{
    return m_platform->line.fd.get();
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
    if (m_bOpen)
        return 0; // each object is opened once
    if (!BeginOpen(owner, port))
        return 0; // never opened with a guess

    if (IsTcpEndpointPath(path)) {
        std::unique_ptr<TcpEndpoint> tcp = TcpEndpoint::Open(path, m_lineSettings->secondClient, m_lineError);
        UniqueFd wake(tcp ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1);
        if (!wake.valid())
            return 0;
        m_platform->tcp = std::move(tcp);
        m_platform->closeEvent = std::move(wake);
        m_platform->readThread = std::thread(&CSerialPort::ReadThreadProc, this);
        m_bOpen = true;
        return 1;
    }
    OpenedDevice line = OpenLineDevice(path, *m_lineSettings);
    if (!line.ok())
        return 0;
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) {
        ReleaseLineDevice(line);
        return 0;
    }
    // Drop what arrived before the port was ours; anything from here on is
    // delivered. A virtual port is new and its link already in place: what
    // is there is a backend's first request, written the moment the link
    // appeared.
    if (line.link.empty())
        ::tcflush(line.fd.get(), TCIOFLUSH);

    m_platform->line = std::move(line);
    m_platform->closeEvent = std::move(wake);
    m_platform->readThread = std::thread(&CSerialPort::ReadThreadProc, this);
    m_bOpen = true;
    return 1;
}

void CSerialPort::ReadThreadProc()
{
    Platform& p = *m_platform;
    ReceiveFramer framer(ReceiveFramer::SilenceFor(*m_lineSettings), m_pfnReadCallback, m_pOwner, m_burstGap);
    framer.SetNoiseHandler(m_pfnNoiseCallback);
    framer.SetFraming(m_framing);
    if (p.tcp) {
        // Clients come and go; the endpoint stays until the close.
        p.tcp->Run(p.closeEvent.get(), framer, [this](const std::string& line) {
            if (m_pfnNoteCallback)
                m_pfnNoteCallback(m_pOwner, line);
        });
        return;
    }
    for (;;) {
        // Wait for bytes, for the close, or for the silence that ends a
        // chunk still gathering.
        const auto left = framer.TimeLeft(Clock::now());
        timespec ts {};
        if (left)
            ts = ToTimespec(*left);
        pollfd fds[2] = {{p.line.fd.get(), POLLIN, 0}, {p.closeEvent.get(), POLLIN, 0}};
        const int ready = ::ppoll(fds, 2, left ? &ts : nullptr, nullptr);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0 && fds[1].revents != 0)
            return; // closed: not a loss
        if (ready == 0) {
            // Bytes that came after the wait ended (this thread may have
            // waited for the CPU since) go in first, next round: they may be
            // the rest of a request the silence seems to end.
            pollfd in = {p.line.fd.get(), POLLIN, 0};
            if (::poll(&in, 1, 0) == 0)
                framer.Expire(Clock::now());
            continue;
        }
        if (ready < 0 || !(fds[0].revents & POLLIN) || !p.ReadAvailable(framer))
            break;
    }
    p.lineGone = true;
    if (m_pfnLostCallback)
        m_pfnLostCallback(m_pOwner);
}

bool CSerialPort::Platform::ReadAvailable(ReceiveFramer& framer)
{
    std::uint8_t buffer[kReadBytes];
    const ssize_t got = ::read(line.fd.get(), buffer, sizeof buffer);
    if (got < 0)
        return errno == EAGAIN || errno == EINTR; // a spurious wake-up, or the line is gone
    if (got == 0)
        return false; // end of file
    framer.Feed(buffer, static_cast<std::size_t>(got), Clock::now());
    return true;
}

int CSerialPort::Write(const std::uint8_t* data, std::uint32_t count)
{
    if (m_platform->tcp)
        return m_platform->tcp->Write(data, count) ? 1 : 0;
    const int fd = m_platform->line.fd.get();
    if (fd < 0)
        return 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(1000 + 10ull * count);
    const BackendDrain::Writing writing(m_platform->line.drain.get());
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, data + done, count - done);
        if (n > 0) {
            done += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return 0;
        pollfd out = {fd, POLLOUT, 0};
        const int left = MillisecondsLeft(deadline);
        if (left == 0 || ::poll(&out, 1, left) <= 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return 0;
    }
    return 1;
}

void CSerialPort::Close()
{
    Platform& p = *m_platform;
    if (!p.line.fd.valid() && !p.tcp)
        return;
    if (!p.lineGone)
        std::this_thread::sleep_for(kClosePause);
    const std::uint64_t one = 1;
    (void)::write(p.closeEvent.get(), &one, sizeof one);
    if (p.readThread.joinable())
        p.readThread.join();
    ReleaseLineDevice(p.line);
    p.tcp.reset();
    p.closeEvent.reset();
    p.lineGone = false;
    m_bOpen = false;
}

bool ProbeSerialDevice(const std::string& path)
{
    return IsTcpEndpointPath(path) ? TcpEndpointAvailable(path) : LineDeviceAvailable(path);
}

std::string ExplainOpenFailure(const std::string& path)
{
    if (IsTcpEndpointPath(path))
        return ExplainTcpEndpointFailure(path);
    const OpenedDevice attempt = OpenLineDevice(path);
    return DescribeOpenFailure(attempt.ok() ? OpenFailure::None : attempt.failure, attempt.error);
}
