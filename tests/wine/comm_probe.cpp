// Standalone Win32 console program that exercises, against one COM port, the
// serial calls the Windows front end is built on: overlapped open, line set-up,
// a WaitCommEvent + ClearCommError + ReadFile reader thread, overlapped writes
// with a time-out, and a close that ends the pending wait. Run under Wine
// against a pseudo-terminal by comm_probe.sh; every result is one line on
// stdout ("KEY word details"), the exit code is 0 only when all checks held.
//
// Usage: comm_probe.exe PORT echo BYTES [mask|cancel]
//          echo every received byte inverted (so a terminal echo cannot pass
//          for an answer) until BYTES were answered, then close the port by
//          SetCommMask(h, 0) (mask) or by CancelIoEx (cancel)
//        comm_probe.exe PORT mask0
//          does a WaitCommEvent started while the mask is 0 fail at once?
//        comm_probe.exe PORT write-timeout
//          does a write that the peer never drains end at its time-out?
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

double MsSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void Say(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::putchar('\n');
    std::fflush(stdout); // the driver reads line by line through a pipe
}

bool Fail(const char* what)
{
    Say("FAIL %s error=%lu", what, GetLastError());
    return false;
}

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return h_; }
    bool Valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    void Reset()
    {
        if (Valid()) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_;
};

// One OVERLAPPED record with its own manual-reset event.
struct Overlapped {
    Overlapped() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) { ov.hEvent = event.Get(); }
    Handle event;
    OVERLAPPED ov{};
};

Handle OpenPort(int port)
{
    wchar_t path[32];
    std::swprintf(path, 32, L"\\\\.\\COM%d", port);
    return Handle(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr));
}

bool GetLine(HANDLE h, DCB& dcb)
{
    dcb = DCB{};
    dcb.DCBlength = sizeof dcb;
    return GetCommState(h, &dcb) || Fail("GetCommState");
}

bool SetLine(HANDLE h)
{
    DCB dcb;
    if (!GetLine(h, dcb)) return false;
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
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
    return SetCommState(h, &dcb) || Fail("SetCommState");
}

bool SetTimeouts(HANDLE h, DWORD write_multiplier, DWORD write_constant)
{
    COMMTIMEOUTS t{};
    GetCommTimeouts(h, &t);
    t.ReadIntervalTimeout = MAXDWORD; // a read returns at once with what is queued
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    t.WriteTotalTimeoutMultiplier = write_multiplier;
    t.WriteTotalTimeoutConstant = write_constant;
    return SetCommTimeouts(h, &t) || Fail("SetCommTimeouts");
}

bool Configure(HANDLE h)
{
    if (!SetupComm(h, 1024, 1024)) return Fail("SetupComm");
    if (!SetLine(h) || !SetTimeouts(h, 10, 1000)) return false;
    if (!SetCommMask(h, EV_RXCHAR)) return Fail("SetCommMask");
    return PurgeComm(h, PURGE_TXCLEAR | PURGE_RXCLEAR) || Fail("PurgeComm");
}

// Reads back what the driver holds, as the later code will rely on it.
bool CheckLine(HANDLE h)
{
    DCB d;
    if (!GetLine(h, d)) return false;
    const bool ok = d.BaudRate == 9600 && d.ByteSize == 8 && d.Parity == NOPARITY &&
                    d.StopBits == ONESTOPBIT && d.fDtrControl == DTR_CONTROL_ENABLE &&
                    d.fRtsControl == RTS_CONTROL_ENABLE && !d.fOutxCtsFlow && !d.fOutxDsrFlow &&
                    !d.fOutX && !d.fInX;
    Say("LINE %s baud=%lu bits=%u parity=%u stop=%u dtr=%u rts=%u cts_flow=%u xon=%u/%u",
        ok ? "ok" : "bad", d.BaudRate, d.ByteSize, d.Parity, d.StopBits, d.fDtrControl,
        d.fRtsControl, d.fOutxCtsFlow, d.fOutX, d.fInX);
    return ok;
}

DWORD DtrControl(HANDLE h)
{
    DCB d;
    return GetLine(h, d) ? d.fDtrControl : 99;
}

// A port is opened without sharing, so Windows refuses a second open while
// the first handle lives (the port list's "in use" test relies on it).
// Reported only: Wine lets the second open through.
void ReportExclusive(int port)
{
    Handle second = OpenPort(port);
    const DWORD error = second.Valid() ? 0 : GetLastError();
    Say("EXCLUSIVE %s second_open_error=%lu", second.Valid() ? "second-open-succeeds" : "refused", error);
}

// DTR follows EscapeCommFunction; the peer lines read as a cable would show them.
bool CheckModem(HANDLE h)
{
    DWORD status = 0;
    const bool got_status = GetCommModemStatus(h, &status);
    const DWORD status_error = got_status ? 0 : GetLastError();
    const bool clr = EscapeCommFunction(h, CLRDTR);
    const DWORD dtr_after_clr = DtrControl(h);
    const bool set = EscapeCommFunction(h, SETDTR) && EscapeCommFunction(h, SETRTS);
    const DWORD dtr_after_set = DtrControl(h);
    const bool ok = got_status && clr && set && dtr_after_clr == 0 && dtr_after_set == 1;
    Say("MODEM %s status=0x%02lx (error %lu) clrdtr=%d->dtr=%lu setdtr=%d->dtr=%lu",
        ok ? "ok" : "bad", status, status_error, clr, dtr_after_clr, set, dtr_after_set);
    return ok;
}

// Chunks handed from the reader thread to the main thread, which stands in
// for the UI thread that answers them.
class ChunkQueue {
public:
    void Push(Bytes chunk)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chunks_.push_back(std::move(chunk));
        cv_.notify_one();
    }
    void End()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        cv_.notify_one();
    }
    // False when the reader ended or nothing came before the deadline.
    bool Pop(Bytes& out, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, limit, [this] { return !chunks_.empty() || ended_; })) return false;
        if (chunks_.empty()) return false;
        out = std::move(chunks_.front());
        chunks_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Bytes> chunks_;
    bool ended_ = false;
};

class Reader {
public:
    Reader(HANDLE port, ChunkQueue& queue)
        : port_(port), queue_(queue), done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          pending_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }
    ~Reader()
    {
        if (thread_.joinable()) thread_.join();
    }
    // The mask the port's reader uses: modem-line changes wake it too (under
    // Wine on a pty this needs the modem-line shim).
    bool Start()
    {
        if (!SetCommMask(port_, EV_RXCHAR | EV_CTS | EV_DSR)) return Fail("SetCommMask(reader)");
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    void RequestStop() { stop_ = true; }
    bool WaitDone(DWORD ms) { return WaitForSingleObject(done_.Get(), ms) == WAIT_OBJECT_0; }
    // True once a WaitCommEvent is pending in the driver: a close tested then
    // has to end a real pending wait, not just beat the reader to it.
    bool WaitPending(DWORD ms) { return WaitForSingleObject(pending_.Get(), ms) == WAIT_OBJECT_0; }
    void Join() { thread_.join(); }
    DWORD ExitError() const { return exit_error_; }
    int Chunks() const { return chunks_; }

private:
    void Run()
    {
        while (!stop_ && WaitForEvent() && ReadQueued()) {
        }
        queue_.End();
        SetEvent(done_.Get());
    }

    // False ends the thread: an error, or the close woke the wait.
    bool WaitForEvent()
    {
        DWORD mask = 0, unused = 0;
        if (!WaitCommEvent(port_, &mask, &wait_.ov)) {
            if (GetLastError() != ERROR_IO_PENDING) return Stop(GetLastError());
            SetEvent(pending_.Get());
        }
        const bool completed = GetOverlappedResult(port_, &wait_.ov, &unused, TRUE);
        const DWORD error = completed ? 0 : GetLastError();
        ResetEvent(pending_.Get());
        if (!completed) return Stop(error);
        mask_ = mask;
        return !stop_;
    }

    bool ReadQueued()
    {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!(mask_ & EV_RXCHAR)) return true;
        if (!ClearCommError(port_, &errors, &stat)) return Stop(GetLastError());
        if (stat.cbInQue == 0) return true;
        Bytes chunk(stat.cbInQue);
        DWORD got = 0;
        if (!ReadFile(port_, chunk.data(), stat.cbInQue, &got, &read_.ov)) {
            if (GetLastError() != ERROR_IO_PENDING) return Stop(GetLastError());
            if (!GetOverlappedResult(port_, &read_.ov, &got, TRUE)) return Stop(GetLastError());
        }
        if (got == 0) return Stop(ERROR_HANDLE_EOF);
        chunk.resize(got);
        ++chunks_;
        queue_.Push(std::move(chunk));
        return true;
    }

    bool Stop(DWORD error)
    {
        exit_error_ = error;
        return false;
    }

    HANDLE port_;
    ChunkQueue& queue_;
    Handle done_, pending_;
    Overlapped wait_, read_;
    DWORD mask_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<DWORD> exit_error_{0};
    std::atomic<int> chunks_{0};
    std::thread thread_;
};

// Waits for the write with a deadline of its own, so that a driver that
// ignores the write time-out shows up here instead of hanging the caller.
bool Write(HANDLE h, Overlapped& ov, const Bytes& data, DWORD limit_ms, DWORD& written)
{
    written = 0;
    const DWORD n = static_cast<DWORD>(data.size());
    if (WriteFile(h, data.data(), n, &written, &ov.ov)) return written == n;
    if (GetLastError() != ERROR_IO_PENDING) return Fail("WriteFile");
    if (WaitForSingleObject(ov.event.Get(), limit_ms + 2000) == WAIT_TIMEOUT) {
        Say("INFO write time-out did not end the write within %lu ms; cancelling", limit_ms + 2000);
        CancelIoEx(h, &ov.ov);
    }
    if (!GetOverlappedResult(h, &ov.ov, &written, TRUE)) return Fail("GetOverlappedResult(write)");
    return written == n;
}

bool EchoInverted(HANDLE h, ChunkQueue& queue, size_t total)
{
    Overlapped ov;
    size_t answered = 0;
    Bytes chunk;
    while (answered < total) {
        if (!queue.Pop(chunk, std::chrono::seconds(10))) {
            Say("ECHO bad answered=%zu of %zu: no chunk", answered, total);
            return false;
        }
        for (unsigned char& b : chunk) b = static_cast<unsigned char>(~b);
        DWORD written = 0;
        if (!Write(h, ov, chunk, 1000 + 10 * static_cast<DWORD>(chunk.size()), written)) {
            Say("ECHO bad short write %lu of %zu", written, chunk.size());
            return false;
        }
        answered += chunk.size();
    }
    Say("ECHO ok bytes=%zu", answered);
    return true;
}

// mask: SetCommMask(h, 0) completes the pending wait. It is repeated until the
// reader is gone, because a wait started after the mask went to 0 would never
// complete under Wine. cancel: CancelIoEx on every pending operation.
bool ClosePort(Handle& port, Reader& reader, bool by_mask)
{
    const bool pending = reader.WaitPending(2000);
    const auto t0 = Clock::now();
    reader.RequestStop();
    int wakes = 0;
    bool done = false;
    while (!done && MsSince(t0) < 3000) {
        ++wakes;
        if (by_mask ? !SetCommMask(port.Get(), 0) : !CancelIoEx(port.Get(), nullptr)) {
            if (GetLastError() != ERROR_NOT_FOUND) return Fail(by_mask ? "SetCommMask(0)" : "CancelIoEx");
        }
        done = reader.WaitDone(100);
    }
    if (!done) {
        Say("CLOSE hang method=%s wait_pending=%d waited_ms=%.0f", by_mask ? "mask" : "cancel", pending,
            MsSince(t0));
        TerminateProcess(GetCurrentProcess(), 3); // the reader cannot be joined
    }
    reader.Join();
    port.Reset();
    Say("CLOSE ok method=%s wait_pending=%d ms=%.1f wakes=%d reader_error=%lu chunks=%d",
        by_mask ? "mask" : "cancel", pending, MsSince(t0), wakes, reader.ExitError(), reader.Chunks());
    return true;
}

int RunEcho(Handle& port, size_t total, bool close_by_mask)
{
    ChunkQueue queue;
    Reader reader(port.Get(), queue);
    if (!reader.Start()) return 2;
    Say("READY");
    const bool echoed = EchoInverted(port.Get(), queue, total);
    const bool closed = ClosePort(port, reader, close_by_mask);
    return echoed && closed ? 0 : 2;
}

int RunMask0(HANDLE h)
{
    Overlapped ov;
    DWORD mask = 0, unused = 0;
    SetCommMask(h, 0);
    if (!WaitCommEvent(h, &mask, &ov.ov) && GetLastError() != ERROR_IO_PENDING) {
        Say("MASK0 fails-at-once error=%lu", GetLastError());
        return 0;
    }
    const bool pending = WaitForSingleObject(ov.event.Get(), 500) == WAIT_TIMEOUT;
    SetCommMask(h, 0); // completes a pending wait
    const bool released = WaitForSingleObject(ov.event.Get(), 2000) == WAIT_OBJECT_0;
    const bool result = GetOverlappedResult(h, &ov.ov, &unused, FALSE);
    const DWORD error = result ? 0 : GetLastError();
    Say("MASK0 %s released_by_second_mask0=%d result=%d error=%lu mask=0x%lx",
        pending ? "pends" : "completes", released, result, error, mask);
    return released ? 0 : 2;
}

int RunWriteTimeout(HANDLE h)
{
    const DWORD limit_ms = 300;
    if (!SetTimeouts(h, 0, limit_ms)) return 2;
    Overlapped ov;
    const Bytes block(256 * 1024, 0x55); // far more than a pty buffers
    DWORD written = 0;
    const auto t0 = Clock::now();
    const bool all = Write(h, ov, block, limit_ms, written);
    Say("WRITE-TIMEOUT %s written=%lu of %zu ms=%.0f limit_ms=%lu", all ? "all-written" : "short",
        written, block.size(), MsSince(t0), limit_ms);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT echo BYTES [mask|cancel] | mask0 | write-timeout\n", argv[0]);
        return 64;
    }
    const int port_number = std::atoi(argv[1]);
    const char* command = argv[2];
    const auto t0 = Clock::now();
    Handle port = OpenPort(port_number);
    if (!port.Valid()) {
        Fail("CreateFileW");
        return 1;
    }
    if (!Configure(port.Get())) return 1;
    Say("OPEN ok COM%d ms=%.1f", port_number, MsSince(t0));
    const bool line_ok = CheckLine(port.Get());
    const bool modem_ok = CheckModem(port.Get());
    ReportExclusive(port_number);

    int rc = 64;
    if (std::strcmp(command, "echo") == 0 && argc >= 4)
        rc = RunEcho(port, std::strtoul(argv[3], nullptr, 10), argc < 5 || std::strcmp(argv[4], "cancel") != 0);
    else if (std::strcmp(command, "mask0") == 0)
        rc = RunMask0(port.Get());
    else if (std::strcmp(command, "write-timeout") == 0)
        rc = RunWriteTimeout(port.Get());
    if (rc == 0 && !(line_ok && modem_ok)) rc = 2;
    Say("EXIT %d", rc);
    return rc;
}
