#include "settings/file_io.h"

#include "settings/temp_file_name.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FolderOf(const std::string& path)
{
    return SplitPath(path, "/").folder;
}

// The file a write lands in: symbolic links followed (relative targets from
// the link's folder); a dangling link names the file to create.
std::string ResolveLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0)
            return path;
        std::string next(target, static_cast<std::size_t>(n));
        path = next.front() == '/' ? next : FolderOf(path) + next;
    }
    return path; // a loop: the open will fail
}

bool WriteAll(int fd, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

enum class Outcome { Written, Failed, FolderRefused };

// Gives the new file the old one's owner, group and mode.
bool KeepIdentity(int fd, const struct stat* old)
{
    if (!old)
        return true; // a new file: 0666 less the umask, as created
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) && ::fchown(fd, old->st_uid, old->st_gid) != 0)
        return false;
    return ::fchmod(fd, old->st_mode & 07777) == 0;
}

Outcome ReplaceThroughTemporary(const std::string& target, const std::string& content, const struct stat* old)
{
    const std::string temp = TemporaryPathFor(SplitPath(target, "/"), static_cast<unsigned long>(::getpid()));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && ::unlink(temp.c_str()) == 0) // our own, from a killed run of this pid
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return (errno == EACCES || errno == EPERM) ? Outcome::FolderRefused : Outcome::Failed;
    if (!KeepIdentity(fd, old)) {
        ::close(fd);
        ::unlink(temp.c_str());
        return Outcome::FolderRefused; // only a rewrite in place keeps the owner
    }
    bool ok = WriteAll(fd, content);
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0)
        return Outcome::Written;
    ::unlink(temp.c_str());
    return Outcome::Failed;
}

bool RewriteInPlace(const std::string& target, const std::string& content)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, content) && ::ftruncate(fd, static_cast<off_t>(content.size())) == 0;
    ok = (::close(fd) == 0) && ok;
    return ok;
}

bool ProcessRuns(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

} // namespace

bool WriteWholeFile(const std::string& path, const std::string& content)
{
    const std::string target = ResolveLinks(path);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        // No write bit at all is a read-only file, for root too.
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)
            return false;
    } else if (errno != ENOENT) {
        return false;
    }
    const Outcome outcome = ReplaceThroughTemporary(target, content, exists ? &st : nullptr);
    if (outcome == Outcome::FolderRefused && exists)
        return RewriteInPlace(target, content);
    return outcome == Outcome::Written;
}

std::optional<FileStamp> StampOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    FileStamp stamp;
    stamp.device = st.st_dev;
    stamp.file = st.st_ino;
    stamp.size = static_cast<unsigned long long>(st.st_size);
    stamp.modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return stamp;
}

void RemoveStaleTemporaries(const std::string& path)
{
    const PathParts target = SplitPath(ResolveLinks(path), "/");
    DIR* dir = ::opendir(target.folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const auto pid = TemporaryOwner(entry->d_name, target.name);
        if (pid && (*pid == static_cast<unsigned long>(::getpid()) || !ProcessRuns(static_cast<pid_t>(*pid))))
            ::unlink((target.folder + entry->d_name).c_str());
    }
    ::closedir(dir);
}

std::FILE* OpenForReading(const std::string& path)
{
    return std::fopen(path.c_str(), "rb");
}
