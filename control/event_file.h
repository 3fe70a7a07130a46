#pragma once
#include <functional>
#include <memory>
#include <string>
#include <thread>

// The event log's file, written by the log's own thread so that no poll ever
// waits for it (event_file_<os>.cpp). Whatever it is (a file, a FIFO, a
// device), a line is in it whole or not at all.
class EventFile {
public:
    // Creates (or empties) a file, or opens a FIFO or device, by its UTF-8
    // name, without waiting for a FIFO's reader; nothing and `error` when it
    // cannot be had.
    static std::unique_ptr<EventFile> Open(const std::string& path, std::string& error);
    ~EventFile();
    EventFile(const EventFile&) = delete;
    EventFile& operator=(const EventFile&) = delete;

    enum class Put {
        Written, // the line is taken (a pipe may finish its rest at the next call)
        Busy,    // a pipe's reader has not made room: nothing of it taken; try again
        Failed,  // refused (a full disk): nothing of it is left in the file
    };
    // Never waits. `why` says what failed.
    Put Write(const std::string& line, std::string& why);
    // Waits until a Busy file may take more, or Wake is called (from any
    // thread; a wake that comes first ends the next wait).
    void WaitWritable();
    void Wake();

    // Starts the thread that writes the file. On POSIX it takes no signal:
    // a stop signal must reach the thread that waits for it, whenever the
    // log was opened.
    static std::thread StartWriter(std::function<void()> run);

private:
    struct Os;
    explicit EventFile(std::unique_ptr<Os> os);
    std::unique_ptr<Os> m_os;
};
