#include "serial/virtual_port_posix.h"

#include "serial/backend_drain_posix.h"
#include "serial/device_parts_posix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Unread bytes on the backend's end are dropped after this long: the usual
// reply time-out of Modbus masters (mbpoll 1 s, libmodbus 0.5 s).
constexpr std::chrono::milliseconds kBackendTimeout {1000};

std::string LockPath(const std::string& link)
{
    return link + ".lock";
}

bool SameFile(int fd, const std::string& path)
{
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev
           && held.st_ino == named.st_ino;
}

// The lock beside the link, held while the port is open: a run that is
// killed lets go of it with its descriptors. The file may be removed by the
// run that held it, so the lock counts only on the file the name still
// leads to.
UniqueFd TakeLinkLock(const std::string& link)
{
    const std::string path = LockPath(link);
    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
            return {};
        if (SameFile(lock.get(), path))
            return lock;
    }
    return {};
}

bool LinkLockFree(const std::string& link)
{
    UniqueFd lock(::open(LockPath(link).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock.valid())
        return errno == ENOENT;
    const bool free = ::flock(lock.get(), LOCK_SH | LOCK_NB) == 0;
    return free;
}

// A link a run of ours left behind: into /dev/pts, its lock let go.
bool IsOurStaleLink(const std::string& link)
{
    char target[256];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0)
        return false;
    target[n] = '\0';
    return std::strncmp(target, "/dev/pts/", 9) == 0;
}

bool PathAbsent(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Puts a link at `link` to `target`, replacing a stale one in one step.
// The caller holds the link's lock. 0, or the errno of the failure (EEXIST:
// something that is not a stale link of ours is there).
int PlaceLink(const std::string& target, const std::string& link)
{
    if (::symlink(target.c_str(), link.c_str()) == 0)
        return 0;
    if (errno != EEXIST)
        return errno;
    if (!IsOurStaleLink(link))
        return EEXIST;
    const std::string temp = link + ".palisor-" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0)
        return errno;
    if (::rename(temp.c_str(), link.c_str()) == 0)
        return 0;
    const int error = errno;
    ::unlink(temp.c_str());
    return error;
}

// A failed open leaves no lock file behind.
OpenedDevice FailedWithLock(UniqueFd& lock, const std::string& link, OpenFailure failure, int error)
{
    if (SameFile(lock.get(), LockPath(link)))
        ::unlink(LockPath(link).c_str());
    return FailedOpen(failure, error);
}

OpenedDevice MakePair(const std::string& link, UniqueFd lock, const LineSettings& line)
{
    OpenedDevice d;
    d.fd.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    char name[128] = {};
    if (!d.fd.valid() || ::grantpt(d.fd.get()) != 0 || ::unlockpt(d.fd.get()) != 0
        || ::ptsname_r(d.fd.get(), name, sizeof name) != 0)
        return FailedWithLock(lock, link, OpenFailure::Other, errno);
    d.backendSide.reset(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // The backend gets a raw line even if it never sets one up.
    if (!d.backendSide.valid() || !ConfigureLine(d.backendSide.get(), line, 1))
        return FailedWithLock(lock, link, OpenFailure::Other, errno);
    if (const int error = PlaceLink(name, link)) {
        return FailedWithLock(lock, link, error == EEXIST ? OpenFailure::PathTaken : FailureOfOpen(error), error);
    }
    d.link = link;
    d.linkLock = std::move(lock);
    d.drain = std::make_unique<BackendDrain>(d.backendSide.get(), name, kBackendTimeout);
    return d;
}

} // namespace

OpenedDevice OpenVirtualPort(const std::string& link, const LineSettings& line)
{
    if (link.empty())
        return FailedOpen(OpenFailure::NoLinkPath, 0);
    UniqueFd lock = TakeLinkLock(link);
    if (!lock.valid()) {
        const OpenFailure failure = errno == EWOULDBLOCK ? OpenFailure::PathTaken
                                  : errno == ENOENT      ? OpenFailure::NoLinkFolder
                                                         : FailureOfOpen(errno);
        return FailedOpen(failure, errno);
    }
    return MakePair(link, std::move(lock), line);
}

void ReleaseVirtualPort(OpenedDevice& device)
{
    device.drain.reset();
    if (!device.link.empty()) {
        char ours[128] = {}, target[128] = {};
        const ssize_t n = ::readlink(device.link.c_str(), target, sizeof target - 1);
        if (::ptsname_r(device.fd.get(), ours, sizeof ours) == 0 && n > 0 && std::strcmp(ours, target) == 0)
            ::unlink(device.link.c_str());
        // Removed while still held: whoever opened the old file sees that
        // the name no longer leads to it and tries again.
        if (device.linkLock.valid() && SameFile(device.linkLock.get(), LockPath(device.link)))
            ::unlink(LockPath(device.link).c_str());
    }
    device.link.clear();
    device.linkLock.reset();
}

bool VirtualPortAvailable(const std::string& link)
{
    return !link.empty() && LinkLockFree(link) && (PathAbsent(link) || IsOurStaleLink(link));
}
