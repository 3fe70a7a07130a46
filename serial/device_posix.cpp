#include "serial/device_posix.h"

#include "serial/port_map.h"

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

OpenedDevice Failed(OpenFailure failure, int error)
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

// `minBytes` is what a blocking read waits for: the backend's side of a
// virtual port behaves as a serial line does by default (1), our own reads
// never block.
bool ConfigureLine(int fd, cc_t minBytes = 0)
{
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = minBytes;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B9600) != 0 || ::cfsetospeed(&tio, B9600) != 0)
        return false;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return false;
    // A pseudo-terminal has no modem lines and refuses this; not an error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIS, &lines);
    return true;
}

// The flock makes a second open fail in any process, root included (root
// ignores TIOCEXCL).
OpenedDevice OpenTerminal(const std::string& path)
{
    if (path.empty())
        return Failed(OpenFailure::NoDevice, 0);
    OpenedDevice d;
    d.fd.reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!d.fd.valid())
        return Failed(FailureOfOpen(errno), errno);
    if (::flock(d.fd.get(), LOCK_EX | LOCK_NB) != 0)
        return Failed(OpenFailure::Busy, errno);
    if (!::isatty(d.fd.get()) || !ConfigureLine(d.fd.get()))
        return Failed(OpenFailure::NotATerminal, errno);
    (void)::ioctl(d.fd.get(), TIOCEXCL);
    return d;
}

// A link of ours that a killed run left: it points into /dev/pts at a
// terminal that no longer exists.
bool IsStaleLink(const std::string& link)
{
    char target[256];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0)
        return false;
    target[n] = '\0';
    struct stat st {};
    return std::strncmp(target, "/dev/pts/", 9) == 0 && ::stat(target, &st) != 0 && errno == ENOENT;
}

// Free for a new link: nothing there, or a stale link of ours.
bool LinkPathFree(const std::string& link)
{
    struct stat st {};
    return (::lstat(link.c_str(), &st) != 0 && errno == ENOENT) || IsStaleLink(link);
}

// Puts a link at `link` to `target`, replacing a stale one in one step.
bool PlaceLink(const std::string& target, const std::string& link)
{
    if (::symlink(target.c_str(), link.c_str()) == 0)
        return true;
    if (errno != EEXIST || !IsStaleLink(link))
        return false;
    const std::string temp = link + ".palisor-" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0)
        return false;
    if (::rename(temp.c_str(), link.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

OpenedDevice OpenVirtual(const std::string& link)
{
    if (link.empty())
        return Failed(OpenFailure::NoLinkPath, 0);
    if (!LinkPathFree(link))
        return Failed(OpenFailure::PathTaken, EEXIST);
    OpenedDevice d;
    d.fd.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    char name[128] = {};
    if (!d.fd.valid() || ::grantpt(d.fd.get()) != 0 || ::unlockpt(d.fd.get()) != 0
        || ::ptsname_r(d.fd.get(), name, sizeof name) != 0)
        return Failed(OpenFailure::Other, errno);
    d.backendSide.reset(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // The backend gets a raw line even if it never sets one up.
    if (!d.backendSide.valid() || !ConfigureLine(d.backendSide.get(), 1))
        return Failed(OpenFailure::Other, errno);
    if (!PlaceLink(name, link)) {
        const OpenFailure failure = errno == EEXIST ? OpenFailure::PathTaken
                                  : errno == ENOENT ? OpenFailure::NoLinkFolder
                                                    : FailureOfOpen(errno);
        return Failed(failure, errno);
    }
    d.link = link;
    return d;
}

} // namespace

OpenedDevice OpenLineDevice(const std::string& path)
{
    if (IsVirtualPortPath(path))
        return OpenVirtual(VirtualPortLink(path));
    return OpenTerminal(path);
}

void ReleaseLineDevice(OpenedDevice& device)
{
    if (!device.link.empty() && device.backendSide.valid()) {
        char ours[128] = {}, target[128] = {};
        const ssize_t n = ::readlink(device.link.c_str(), target, sizeof target - 1);
        if (::ptsname_r(device.fd.get(), ours, sizeof ours) == 0 && n > 0 && std::strcmp(ours, target) == 0)
            ::unlink(device.link.c_str());
    }
    device.link.clear();
    device.backendSide.reset();
    device.fd.reset();
}

bool LineDeviceAvailable(const std::string& path)
{
    if (IsVirtualPortPath(path))
        return !VirtualPortLink(path).empty() && LinkPathFree(VirtualPortLink(path));
    return OpenTerminal(path).ok();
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
        return "the path for the virtual port exists and is not a stale link of Palisor's; it was left alone";
    case OpenFailure::NoLinkPath:
        return "\"pty:\" names no path for the virtual port's link (write pty:/path/of/link)";
    case OpenFailure::NoLinkFolder:
        return "the folder for the virtual port's link does not exist";
    case OpenFailure::Other:
        break;
    }
    return std::strerror(error);
}
