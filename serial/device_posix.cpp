/*
 * Opens, configures, probes and releases the device behind a port's path. A virtual port's path
 * goes to the virtual-port functions; any other path is opened, locked and checked as a terminal,
 * and only a real open goes on to change line settings. A failure travels as an OpenedDevice
 * without a descriptor, carrying the reason and the errno that DescribeOpenFailure puts into
 * words. Release also runs from the destructor, so a device released by hand passes through it
 * twice.
 */
#include "serial/device_posix.h"

#include "serial/backend_drain_posix.h"
#include "serial/device_parts_posix.h"
#include "serial/port_map.h"
#include "serial/tty_in_use_posix.h"
#include "serial/virtual_port_posix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Open and lock only, as the probe asks; the open goes on from here. The
// flock makes a second open fail in any process, root included (root
// ignores TIOCEXCL).
OpenedDevice OpenAndLock(const std::string& path)
{
    if (path.empty())
        return FailedOpen(OpenFailure::NoDevice, 0);
    OpenedDevice d;
    // O_NONBLOCK keeps the open from waiting for a carrier, O_NOCTTY keeps the terminal from
    // becoming our controlling one, and O_CLOEXEC keeps the descriptor, and the lock with it, out
    // of programs we execute.
    d.fd.reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!d.fd.valid())
        return FailedOpen(FailureOfOpen(errno), errno);
    // The errno is copied into the result before `d` is destroyed, so closing the descriptor
    // cannot overwrite it.
    if (::flock(d.fd.get(), LOCK_EX | LOCK_NB) != 0)
        return FailedOpen(OpenFailure::Busy, errno);
    if (!::isatty(d.fd.get()))
        return FailedOpen(OpenFailure::NotATerminal, ENOTTY);
    if (TerminalInUseElsewhere(d.fd.get()))
        return FailedOpen(OpenFailure::Busy, EBUSY);
    return d;
}

OpenedDevice OpenTerminal(const std::string& path, const LineSettings& line)
{
    OpenedDevice d = OpenAndLock(path);
    if (!d.ok())
        return d;
    if (!ConfigureLine(d.fd.get(), line))
        return FailedOpen(OpenFailure::NotATerminal, errno);
    // Not on a pseudo-terminal: the program at its other side (socat) keeps
    // it open, so the flag of a run that was killed would outlive it and
    // lock every user out until that program ends; the flock still keeps
    // other runs out.
    d.exclusive = !IsPseudoTerminal(d.fd.get()) && ::ioctl(d.fd.get(), TIOCEXCL) == 0;
    return d;
}

} // namespace

// Defaulted here and not in the header, because destroying the unique_ptr member needs
// BackendDrain as a complete type.
OpenedDevice::OpenedDevice() = default;
OpenedDevice::OpenedDevice(OpenedDevice&&) noexcept = default;
OpenedDevice& OpenedDevice::operator=(OpenedDevice&&) noexcept = default;
OpenedDevice::~OpenedDevice()
{
    ReleaseLineDevice(*this);
}

OpenedDevice FailedOpen(OpenFailure failure, int error)
{
    OpenedDevice d;
    d.failure = failure;
    d.error = error;
    return d;
}

OpenFailure FailureOfOpen(int error)
{
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return OpenFailure::Missing;
    case EACCES:
    case EPERM:
        return OpenFailure::Permission;
    case EBUSY:
        return OpenFailure::Busy;
    default:
        return OpenFailure::Other;
    }
}

namespace {

// termios takes its own speed constants, not plain numbers. The cases cover kLineBauds, so a speed
// added there needs one here too, or the line runs at 9600.
speed_t SpeedOf(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
    }
}

} // namespace

bool ConfigureLine(int fd, const LineSettings& line, cc_t minBytes)
{
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    // The terminal still holds what its last user set; without this clearing, an old parity,
    // second stop bit or RTS/CTS handshake would survive into our settings.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // CLOCAL ignores the carrier, so a three-wire cable works; CREAD turns the receiver on.
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // PARENB alone means even parity, so anything but 'N' and 'O' ends up even.
    if (line.parity != 'N')
        tio.c_cflag |= PARENB | (line.parity == 'O' ? PARODD : 0);
    if (line.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at 0 a read returns at once with whatever has arrived, possibly nothing.
    tio.c_cc[VMIN] = minBytes;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, SpeedOf(line.baud)) != 0 || ::cfsetospeed(&tio, SpeedOf(line.baud)) != 0)
        return false;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return false;
    // A pseudo-terminal has no modem lines and refuses this; not an error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIS, &lines);
    return true;
}

OpenedDevice OpenLineDevice(const std::string& path, const LineSettings& line)
{
    if (IsVirtualPortPath(path))
        return OpenVirtualPort(VirtualPortLink(path), line);
    return OpenTerminal(path, line);
}

void ReleaseLineDevice(OpenedDevice& device)
{
    // Only our own flag: another program's stays as it set it.
    if (device.exclusive)
        (void)::ioctl(device.fd.get(), TIOCNXCL);
    // Cleared so that a second release does not issue the ioctl again on a closed descriptor.
    device.exclusive = false;
    ReleaseVirtualPort(device);
    device.backendSide.reset();
    device.fd.reset();
}

bool LineDeviceAvailable(const std::string& path)
{
    if (IsVirtualPortPath(path))
        return VirtualPortAvailable(VirtualPortLink(path));
    // The opened device is a temporary: its destructor closes the descriptor, and so drops the
    // lock, before the caller gets the answer.
    return OpenAndLock(path).ok();
}

std::string DescribeOpenFailure(OpenFailure failure, int error)
{
    switch (failure) {
    case OpenFailure::None:
        return "no failure";
    case OpenFailure::NoDevice:
        return "no device is assigned to this COM number";
    case OpenFailure::Missing:
        return "the device does not exist";
    case OpenFailure::Permission:
        return "permission denied";
    case OpenFailure::Busy:
        return "the device is busy (another program holds it)";
    case OpenFailure::NotATerminal:
        return "the device is not a serial line (not a terminal)";
    case OpenFailure::PathTaken:
        return "the path for the virtual port is in use (another run holds it, or it is not a stale link of "
               "Palisor's); it was left alone";
    case OpenFailure::NoLinkPath:
        return "\"pty:\" names no path for the virtual port's link (write pty:/path/of/link)";
    case OpenFailure::NoLinkFolder:
        return "the folder for the virtual port's link does not exist";
    case OpenFailure::Other:
        break;
    }
    // Reached for Other alone; the named failures do not use `error`.
    return std::strerror(error);
}
