// POSIX settings file access. Every name is resolved by the kernel, once: the
// file is opened (so the kernel's link rules apply, protected_symlinks
// included), and all later steps work from that descriptor and from the
// folder its real path names, which must still hold the same file by that
// name when the new text replaces it.
#include "settings/file_io.h"

#include "settings/temp_file_name.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& o) noexcept : m_fd(o.Release()) {}
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            Reset();
            m_fd = o.Release();
        }
        return *this;
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    bool Close() { return ::close(Release()) == 0; }

private:
    void Reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int m_fd;
};

FileStamp StampOfStat(const struct stat& st)
{
    FileStamp stamp;
    stamp.device = st.st_dev;
    stamp.file = st.st_ino;
    stamp.size = static_cast<unsigned long long>(st.st_size);
    stamp.modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return stamp;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Never waits: a pipe or a device given this name is opened without blocking
// and then refused by its type.
Fd OpenNamed(const std::string& path, bool create)
{
    return Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0), 0666));
}

std::string ProcPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// The file's real path, as the kernel knows the open file; empty when it
// has no name any more.
std::string RealPathOf(int fd)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink(ProcPath(fd).c_str(), target, sizeof target - 1);
    if (n <= 0 || target[0] != '/')
        return {};
    const std::string path(target, static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        return {};
    return path;
}

FileText ReadOpen(int fd, struct stat* st, std::size_t limit = kMaxSettingsFileBytes)
{
    FileText read;
    read.limit = limit;
    if (::fstat(fd, st) != 0) {
        read.status = FileText::Status::Unreadable;
        read.error = errno;
        return read;
    }
    if (!S_ISREG(st->st_mode)) {
        read.status = FileText::Status::NotRegular;
        return read;
    }
    read.stamp = StampOfStat(*st);
    char buf[8192];
    for (;;) {
        if (read.text.size() > limit) {
            read.status = FileText::Status::TooLarge;
            read.text.clear();
            return read;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            read.status = FileText::Status::Unreadable;
            read.error = errno;
            read.text.clear();
            return read;
        }
        if (n == 0)
            break;
        read.text.append(buf, static_cast<std::size_t>(n));
    }
    read.status = FileText::Status::Read;
    return read;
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

// Ours to delete: a regular file (not a link to one) of our user.
bool IsOwnTemporary(int dir, const std::string& name)
{
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
        && st.st_uid == ::geteuid();
}

Fd CreateTemporary(int dir, const std::string& name)
{
    auto create = [&] {
        return Fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    };
    Fd fd = create();
    // Our own name, left by a killed run that had our pid.
    if (!fd && errno == EEXIST && IsOwnTemporary(dir, name) && ::unlinkat(dir, name.c_str(), 0) == 0)
        fd = create();
    return fd;
}

// Gives the new file the old one's owner, group and mode.
bool KeepIdentity(int fd, const struct stat& old)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// The file read: its descriptor, what it was then, and the folder and name
// its real path gives.
struct OpenFile {
    Fd fd;
    struct stat st {};
    FileStamp read;
    Fd folder;
    std::string name;
};

bool StillAsRead(const OpenFile& f)
{
    struct stat now {};
    return ::fstat(f.fd.get(), &now) == 0 && StampOfStat(now) == f.read;
}

bool NameLeadsToFile(const OpenFile& f)
{
    struct stat named {};
    return ::fstatat(f.folder.get(), f.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode)
        && SameFile(named, f.st);
}

enum class Outcome { Written, Failed, FolderRefused, Moved };

// Puts the temporary in the file's place. Exchanged rather than renamed
// where the file system can, so that what was displaced can be looked at:
// a file someone put there, or wrote to, since the last look goes back.
Outcome Swap(const OpenFile& f, const std::string& temp)
{
    const int dir = f.folder.get();
    if (::renameat2(dir, temp.c_str(), dir, f.name.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            return Outcome::Failed;
        return ::renameat(dir, temp.c_str(), dir, f.name.c_str()) == 0 ? Outcome::Written : Outcome::Failed;
    }
    struct stat displaced {};
    if (::fstatat(dir, temp.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(displaced, f.st)
        && StillAsRead(f)) {
        ::unlinkat(dir, temp.c_str(), 0); // the old file, now under the temporary's name
        return Outcome::Written;
    }
    ::renameat2(dir, temp.c_str(), dir, f.name.c_str(), RENAME_EXCHANGE);
    return Outcome::Moved;
}

Outcome ReplaceThroughTemporary(const OpenFile& f, const std::string& content, std::optional<FileStamp>& written)
{
    const std::string temp = TemporaryPathFor({"", f.name}, static_cast<unsigned long>(::getpid()));
    Fd fd = CreateTemporary(f.folder.get(), temp);
    if (!fd)
        return (errno == EACCES || errno == EPERM) ? Outcome::FolderRefused : Outcome::Failed;
    Outcome outcome = Outcome::Failed;
    if (!KeepIdentity(fd.get(), f.st))
        outcome = Outcome::FolderRefused; // only a rewrite in place keeps the owner
    else if (struct stat st {}; WriteAll(fd.get(), content) && ::fstat(fd.get(), &st) == 0 && fd.Close()) {
        written = StampOfStat(st); // the name will lead to this very file
        // Checked last: the name may have been given to another file, or the
        // file written by someone else, while the text was being prepared.
        if (!NameLeadsToFile(f) || !StillAsRead(f))
            outcome = Outcome::Moved;
        else
            outcome = Swap(f, temp);
        if (outcome == Outcome::Written)
            return outcome;
    }
    ::unlinkat(f.folder.get(), temp.c_str(), 0);
    return outcome;
}

Outcome RewriteInPlace(const OpenFile& f, const std::string& content, std::optional<FileStamp>& written)
{
    // Reopened through the descriptor: the same file, with the kernel's
    // check that we may write it.
    Fd fd(::open(ProcPath(f.fd.get()).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0)
        return Outcome::Failed;
    if (!SameFile(st, f.st) || !StillAsRead(f))
        return Outcome::Moved;
    const bool ok = WriteAll(fd.get(), InPlaceText(content, static_cast<std::size_t>(st.st_size)));
    if (ok && ::fstat(fd.get(), &st) == 0)
        written = StampOfStat(st);
    return (fd.Close() && ok) ? Outcome::Written : Outcome::Failed;
}

// May we write the file we opened? No write bit at all is a read-only file,
// for root too.
bool MayWrite(const OpenFile& f)
{
    return (f.st.st_mode & 0222) != 0 && ::access(ProcPath(f.fd.get()).c_str(), W_OK) == 0;
}

bool FindFolder(OpenFile& f)
{
    const std::string real = RealPathOf(f.fd.get());
    if (real.empty())
        return false;
    const PathParts parts = SplitPath(real, "/");
    f.folder = Fd(::open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    f.name = parts.name;
    return static_cast<bool>(f.folder);
}

constexpr int kEditAttempts = 8;

} // namespace

FileText ReadFileText(const std::string& path, std::size_t limit)
{
    const Fd fd = OpenNamed(path, false);
    if (!fd) {
        FileText read;
        read.limit = limit;
        read.status = errno == ENOENT ? FileText::Status::Absent : FileText::Status::Unreadable;
        read.error = errno;
        if (read.status == FileText::Status::Absent)
            read.folder = StampOf(SplitPath(path, "/").folder);
        return read;
    }
    struct stat st {};
    return ReadOpen(fd.get(), &st, limit);
}

EditOutcome EditWholeFile(const std::string& path, const FileEdit& edit, std::optional<FileStamp>* written)
{
    bool create = false;
    FileText absent; // as found before we created it
    for (int attempt = 0; attempt < kEditAttempts; ++attempt) {
        OpenFile f;
        f.fd = OpenNamed(path, create);
        if (!f.fd) {
            if (errno != ENOENT || create)
                return EditOutcome::Failed;
            absent.folder = StampOf(SplitPath(path, "/").folder);
            if (!edit(absent))
                return EditOutcome::Unchanged;
            create = true; // created empty, then replaced like any file
            continue;
        }
        FileText now = ReadOpen(f.fd.get(), &f.st);
        if (now.status != FileText::Status::Read)
            return EditOutcome::Failed; // never replace a file we could not read
        f.read = *now.stamp;
        if (create && now.text.empty())
            now = absent; // the file we were about to create
        const auto next = edit(now);
        if (!next)
            return EditOutcome::Unchanged;
        if (!MayWrite(f) || !FindFolder(f))
            return EditOutcome::Failed;
        std::optional<FileStamp> stamp;
        Outcome outcome = ReplaceThroughTemporary(f, *next, stamp);
        if (outcome == Outcome::FolderRefused)
            outcome = RewriteInPlace(f, *next, stamp);
        if (outcome == Outcome::Written && written)
            *written = stamp;
        if (outcome != Outcome::Moved)
            return outcome == Outcome::Written ? EditOutcome::Written : EditOutcome::Failed;
    }
    return EditOutcome::Failed; // changed under every attempt: left to them
}

bool WriteWholeFile(const std::string& path, const std::string& content)
{
    return EditWholeFile(path, [&](const FileText&) { return std::optional<std::string>(content); })
        != EditOutcome::Failed;
}

std::optional<FileStamp> StampOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return StampOfStat(st);
}

namespace {

bool ProcessRuns(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// The file's folder and name as the kernel resolves its name; as named when
// there is no file.
PathParts RealPartsOf(const std::string& path)
{
    const Fd fd = OpenNamed(path, false);
    const std::string real = fd ? RealPathOf(fd.get()) : std::string();
    return SplitPath(real.empty() ? path : real, "/");
}

} // namespace

void RemoveStaleTemporaries(const std::string& path)
{
    const PathParts target = RealPartsOf(path);
    const Fd folder(::open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = folder ? ::fdopendir(::dup(folder.get())) : nullptr;
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const auto pid = TemporaryOwner(entry->d_name, target.name);
        if (pid && (*pid == static_cast<unsigned long>(::getpid()) || !ProcessRuns(static_cast<pid_t>(*pid)))
            && IsOwnTemporary(folder.get(), entry->d_name))
            ::unlinkat(folder.get(), entry->d_name, 0);
    }
    ::closedir(dir);
}
