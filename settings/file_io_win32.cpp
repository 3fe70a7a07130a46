// Windows implementation of the settings file access: names are UTF-8 turned
// into UTF-16 for the W functions; the new text goes to a temporary file
// beside the target, which then replaces it (ReplaceFileW for an existing
// file, MoveFileExW for a new one). Antivirus scanners, indexers and sync
// clients open files for a moment without sharing: those refusals are
// retried for a few hundred milliseconds.
#include "settings/file_io.h"

#include "settings/file_replace_win32.h"
#include "settings/temp_file_name.h"
#include "settings/unique_handle_win32.h"
#include "settings/utf16_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cwchar>
#include <fcntl.h>
#include <io.h>

namespace {

// Error 5 or 32: another process holds the file for a moment.
bool HeldByOther(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// Runs `attempt` until it succeeds, fails for another reason, or about 400 ms
// of refusals have passed. The last error is the last attempt's.
template <typename Attempt>
bool RetryWhileHeld(Attempt attempt)
{
    constexpr DWORD kPausesMs[] = {10, 20, 40, 80, 100, 150};
    for (const DWORD pause : kPausesMs) {
        if (attempt())
            return true;
        if (!HeldByOther(::GetLastError()))
            return false;
        ::Sleep(pause);
    }
    return attempt();
}

constexpr const char* kSeparators = "/\\";

// The file a write lands in: links and junctions followed to the real file,
// so the link stays a link. An absent file is written where it is named.
std::wstring ResolveLinks(const std::wstring& path)
{
    UniqueHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid())
        return path;
    wchar_t final[MAX_PATH * 4];
    const DWORD n = ::GetFinalPathNameByHandleW(file.get(), final, MAX_PATH * 4, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= MAX_PATH * 4)
        return path;
    return std::wstring(final, n);
}

bool WriteAll(HANDLE file, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(file, content.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

enum class Outcome { Written, Failed, FolderRefused };

// The attributes a replaced file keeps; the others describe the old file's
// storage, not the file.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
                                | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

UniqueHandle CreateTemporary(const std::wstring& temp)
{
    auto create = [&] {
        return UniqueHandle(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    UniqueHandle file = create();
    // Our own, from a killed run that had this process id.
    if (!file.valid() && ::GetLastError() == ERROR_FILE_EXISTS && ::DeleteFileW(temp.c_str()))
        file = create();
    return file;
}

BOOL SystemReplaceFile(const wchar_t* replaced, const wchar_t* replacement)
{
    return ::ReplaceFileW(replaced, replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
}

std::atomic<ReplaceFileCall> g_replaceFile {&SystemReplaceFile};

// ReplaceFileW keeps the replaced file's identity (security, creation time,
// streams); a new file is simply moved into place.
bool Replace(const std::wstring& temp, const std::wstring& target, bool exists)
{
    if (exists) {
        // A holder without delete sharing shows here (error 32), before
        // ReplaceFileW, which under Wine leaves a file of its own behind when
        // it fails.
        const UniqueHandle probe(::CreateFileW(target.c_str(), DELETE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!probe.valid() && ::GetLastError() != ERROR_FILE_NOT_FOUND)
            return false;
        exists = probe.valid();
    }
    if (exists && g_replaceFile.load()(target.c_str(), temp.c_str()))
        return true;
    if (exists) {
        switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND: // gone meanwhile: the temporary takes its name
            break;
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
            // 1176 without a backup name: the old file is gone already and
            // the temporary, under its own name, is the only copy. It is
            // moved into place below, never deleted.
            break;
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
            // 1177: both keep their names (the temporary has taken the old
            // file's attributes and streams); the move finishes the replace.
            break;
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
            // 1175: the target could not be removed, which is how a holder
            // shows; both files are as they were.
            ::SetLastError(ERROR_SHARING_VIOLATION);
            return false;
        default:
            return false;
        }
    }
    return ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES || ::GetLastError() != ERROR_FILE_NOT_FOUND;
}

Outcome ReplaceThroughTemporary(const std::wstring& target, const std::string& content, DWORD oldAttributes)
{
    const std::wstring temp = Widen(TemporaryPathFor(SplitPath(Narrow(target), kSeparators), ::GetCurrentProcessId()));
    UniqueHandle file = CreateTemporary(temp);
    if (!file.valid())
        return ::GetLastError() == ERROR_ACCESS_DENIED ? Outcome::FolderRefused : Outcome::Failed;
    bool ok = WriteAll(file.get(), content) && ::FlushFileBuffers(file.get());
    file.reset();
    if (ok && oldAttributes != INVALID_FILE_ATTRIBUTES)
        ok = ::SetFileAttributesW(temp.c_str(), (oldAttributes & kKeptAttributes) | FILE_ATTRIBUTE_NORMAL);
    // A target held open without delete sharing for longer than the retries
    // cannot be replaced: the write fails and the temporary goes.
    if (ok && RetryWhileHeld([&] { return Replace(temp, target, oldAttributes != INVALID_FILE_ATTRIBUTES); }))
        return Outcome::Written;
    // A replace that failed half-way and a move that failed after it leave
    // the new text only in the temporary: it stays, as the file's one copy.
    if (ok && oldAttributes != INVALID_FILE_ATTRIBUTES && !Exists(target))
        return Outcome::Failed;
    ::SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(temp.c_str());
    return Outcome::Failed;
}

bool RewriteInPlace(const std::wstring& target, const std::string& content)
{
    UniqueHandle file;
    RetryWhileHeld([&] {
        file.reset(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        return file.valid();
    });
    LARGE_INTEGER size {};
    if (!file.valid() || !::GetFileSizeEx(file.get(), &size))
        return false;
    return WriteAll(file.get(), InPlaceText(content, static_cast<std::size_t>(size.QuadPart)))
        && ::FlushFileBuffers(file.get());
}

bool ProcessRuns(unsigned long pid)
{
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid())
        return ::GetLastError() != ERROR_INVALID_PARAMETER; // no such process
    DWORD code = 0;
    return !::GetExitCodeProcess(process.get(), &code) || code == STILL_ACTIVE;
}

} // namespace

ReplaceFileCall SetReplaceFileCall(ReplaceFileCall call)
{
    return g_replaceFile.exchange(call ? call : &SystemReplaceFile);
}

bool WriteWholeFile(const std::string& path, const std::string& content)
{
    const std::wstring target = ResolveLinks(Widen(path));
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
            return false; // a read-only file is not changed
    } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false; // the folder is missing or cannot be looked into
    }
    const Outcome outcome = ReplaceThroughTemporary(target, content, attributes);
    if (outcome == Outcome::FolderRefused && attributes != INVALID_FILE_ATTRIBUTES)
        return RewriteInPlace(target, content);
    return outcome == Outcome::Written;
}

void RemoveStaleTemporaries(const std::string& path)
{
    const PathParts target = SplitPath(Narrow(ResolveLinks(Widen(path))), kSeparators);
    WIN32_FIND_DATAW entry;
    const HANDLE search = ::FindFirstFileW(Widen(target.folder + "*.tmp").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::string name = Narrow(entry.cFileName, std::wcslen(entry.cFileName));
        const auto pid = TemporaryOwner(name, target.name);
        if (pid && (*pid == ::GetCurrentProcessId() || !ProcessRuns(*pid)))
            ::DeleteFileW(Widen(target.folder + name).c_str());
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
}

std::optional<FileStamp> StampOf(const std::string& path)
{
    UniqueHandle file(::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info {};
    if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info))
        return std::nullopt;
    FileStamp stamp;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.file = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // FILETIME counts 100 ns from 1601; the stamp counts from 1970.
    constexpr unsigned long long kFrom1601To1970 = 116444736000000000ULL;
    const unsigned long long ticks =
        (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    stamp.modifiedNs = static_cast<long long>(ticks - kFrom1601To1970) * 100;
    return stamp;
}

std::FILE* OpenForReading(const std::string& path)
{
    // Shared for every access, so that our read never makes another
    // program's save fail.
    UniqueHandle file;
    RetryWhileHeld([&] {
        file.reset(::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        return file.valid();
    });
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return nullptr;
    static_cast<void>(file.release()); // the descriptor owns it now
    std::FILE* stream = ::_fdopen(fd, "rb");
    if (!stream)
        ::_close(fd);
    return stream;
}
