/*
 * Writes log lines to a Windows handle with blocking writes. Write answers Written or Failed and
 * never Busy, so the waiting half of the interface has nothing to do here.
 */
#include "control/event_file.h"

#include "settings/unique_handle_win32.h"
#include "settings/utf16_win32.h"

#include <windows.h>

struct EventFile::Os {
    UniqueHandle file;
};

EventFile::EventFile(std::unique_ptr<Os> os) : m_os(std::move(os)) {}
EventFile::~EventFile() = default;

std::unique_ptr<EventFile> EventFile::Open(const std::string& path, std::string& error)
{
    auto os = std::make_unique<Os>();
    // The share flags let other programs open the file for reading or writing while the log holds
    // it.
    os->file.reset(::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!os->file.valid()) {
        error = "cannot write the event log " + path + " (error " + std::to_string(::GetLastError()) + ")";
        return nullptr;
    }
    return std::unique_ptr<EventFile>(new EventFile(std::move(os)));
}

// Written on the log's own thread, so a write may wait here; a short write
// (a full disk) is cut off again.
EventFile::Put EventFile::Write(const std::string& line, std::string& why)
{
    const HANDLE h = m_os->file.get();
    LARGE_INTEGER start {}, zero {};
    // A pipe has no position to go back to, so a failed line is cut off only in a disk file whose
    // position before the write is known.
    const bool seekable = ::GetFileType(h) == FILE_TYPE_DISK && ::SetFilePointerEx(h, zero, &start, FILE_CURRENT);
    DWORD written = 0;
    if (::WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) && written == line.size())
        return Put::Written;
    // Read before the calls below, which can set an error code of their own.
    why = "error " + std::to_string(::GetLastError());
    if (seekable && ::SetFilePointerEx(h, start, nullptr, FILE_BEGIN))
        ::SetEndOfFile(h);
    return Put::Failed;
}

std::thread EventFile::StartWriter(std::function<void()> run)
{
    return std::thread(std::move(run));
}

void EventFile::WaitWritable() {}
void EventFile::Wake() {}
