// The port's reader and write against drivers that misbehave, played through
// the comm-call seam: waits that never end, error 87 from the line-event
// calls, cancels that are ignored, an unplug. Events and waits are the real
// kernel objects; only the driver's answers are made up.
#include "serial/comm_reader_win32.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A Modbus read request with its CRC: the framer ends it at once.
const std::vector<std::uint8_t> kRequest {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};

struct DriverTraits {
    bool refuseEvents = false; // SetCommMask and WaitCommEvent answer 87
    bool refuseClear = false;  // ClearCommError answers 87
    bool waitNeverEnds = false; // a pending WaitCommEvent is never finished, not even by a cancel
};

class FakeDriver final : public CommCalls {
public:
    explicit FakeDriver(DriverTraits traits) : m_traits(traits) {}

    void Receive(const std::vector<std::uint8_t>& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queued.insert(m_queued.end(), bytes.begin(), bytes.end());
        FinishWait(false);
    }
    // True once the reader has a line-event wait pending.
    bool AwaitPendingWait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_waitBegun.wait_for(lock, 10s, [&] { return m_pendingWait != nullptr; });
    }
    void Unplug()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unplugged = true;
        FinishWait(true);
    }

    BOOL SetCommMask(HANDLE, DWORD) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_traits.refuseEvents)
            return Fail(ERROR_INVALID_PARAMETER);
        FinishWait(true); // a mask change ends a pending wait
        return TRUE;
    }
    BOOL WaitCommEvent(HANDLE, DWORD* mask, OVERLAPPED* io) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Given(mask, sizeof *mask);
        if (m_traits.refuseEvents)
            return Fail(ERROR_INVALID_PARAMETER);
        if (m_unplugged)
            return Fail(ERROR_ACCESS_DENIED);
        if (!m_queued.empty()) {
            *mask = EV_RXCHAR;
            return TRUE;
        }
        Given(io, sizeof *io);
        m_pendingWait = io;
        m_waitBegun.notify_all();
        return Fail(ERROR_IO_PENDING);
    }
    BOOL ClearCommError(HANDLE, DWORD* errors, COMSTAT* stat) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_unplugged)
            return Fail(ERROR_ACCESS_DENIED);
        if (m_traits.refuseClear)
            return Fail(ERROR_INVALID_PARAMETER);
        *errors = 0;
        stat->cbInQue = static_cast<DWORD>(m_queued.size());
        return TRUE;
    }
    BOOL GetCommState(HANDLE, DCB*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_unplugged ? Fail(ERROR_BAD_COMMAND) : TRUE;
    }
    BOOL SetCommTimeouts(HANDLE, COMMTIMEOUTS*) override { return TRUE; }
    BOOL ReadFile(HANDLE, void* buffer, DWORD count, DWORD* got, OVERLAPPED* io) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Given(buffer, count);
        Given(io, sizeof *io);
        if (m_unplugged)
            return Fail(ERROR_ACCESS_DENIED);
        *got = static_cast<DWORD>(std::min<std::size_t>(count, m_queued.size()));
        std::copy_n(m_queued.begin(), *got, static_cast<std::uint8_t*>(buffer));
        m_queued.erase(m_queued.begin(), m_queued.begin() + *got);
        return TRUE;
    }
    BOOL WriteFile(HANDLE, const void*, DWORD, DWORD*, OVERLAPPED*) override { return Fail(ERROR_INVALID_HANDLE); }
    BOOL GetOverlappedResult(HANDLE, OVERLAPPED* io, DWORD* count) override
    {
        *count = 0;
        return io->Internal == 0 ? TRUE : Fail(static_cast<DWORD>(io->Internal));
    }
    BOOL CancelIoEx(HANDLE, OVERLAPPED*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        FinishWait(true);
        return TRUE;
    }

    // True when every block the reader handed over for the driver to fill
    // (record, mask, buffer) lies inside `kept`: a driver that finishes a
    // request late writes into what the reader's owner keeps, never into a
    // stack frame that is gone.
    template <class Kept>
    bool AllGivenInside(const Kept& kept)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto* begin = reinterpret_cast<const char*>(&kept);
        for (const auto& [at, size] : m_given)
            if (at < begin || at + size > begin + sizeof kept)
                return false;
        return !m_given.empty();
    }

private:
    static BOOL Fail(DWORD error)
    {
        ::SetLastError(error);
        return FALSE;
    }
    void Given(const void* at, std::size_t size) { m_given.emplace_back(static_cast<const char*>(at), size); }
    // Finishes the pending wait as a driver would, unless this one never does.
    void FinishWait(bool aborted)
    {
        if (!m_pendingWait || m_traits.waitNeverEnds)
            return;
        m_pendingWait->Internal = aborted ? ERROR_OPERATION_ABORTED : 0;
        ::SetEvent(m_pendingWait->hEvent);
        m_pendingWait = nullptr;
    }

    const DriverTraits m_traits;
    std::mutex m_mutex;
    std::condition_variable m_waitBegun;
    std::vector<std::uint8_t> m_queued;
    OVERLAPPED* m_pendingWait = nullptr;
    bool m_unplugged = false;
    std::vector<std::pair<const char*, std::size_t>> m_given;
};

struct Chunks {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<std::uint8_t>> got;

    static void Callback(void* owner, const ReceivedChunk& chunk)
    {
        auto* self = static_cast<Chunks*>(owner);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->got.emplace_back(chunk.data, chunk.data + chunk.count);
        self->arrived.notify_all();
    }
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, 10s, [&] { return got.size() >= n; });
    }
};

// One reader on its own thread, as the port runs it, with short bounds.
struct ReaderRun {
    explicit ReaderRun(DriverTraits traits) : driver(traits)
    {
        limits.healthMs = 50;
        limits.cancelMs = 50;
        limits.pollMs = 2;
        end = std::async(std::launch::async, [this] {
            ReceiveFramer framer(ReceiveFramer::SilenceFor(9600), &Chunks::Callback, &chunks);
            CommReader reader(driver, kDevice, io, framer, stop.get(), limits);
            const CommReader::End result = reader.Run();
            polling = reader.polling();
            return result;
        });
    }
    ~ReaderRun()
    {
        ::SetEvent(stop.get());
        if (end.valid())
            end.wait();
    }
    // The reader's end, once it has ended by itself within the deadline.
    std::optional<CommReader::End> EndWithin(std::chrono::seconds deadline)
    {
        if (end.wait_for(deadline) != std::future_status::ready)
            return std::nullopt;
        return end.get();
    }

    static inline const HANDLE kDevice = reinterpret_cast<HANDLE>(0x1234);
    FakeDriver driver;
    CommLimits limits;
    CommReaderIo io;
    UniqueHandle stop {::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    Chunks chunks;
    std::atomic<bool> polling {false};
    std::future<CommReader::End> end;
};

struct AnsweringCase {
    const char* name;
    DriverTraits traits;
    bool polls;
};

// Drivers whose line works, however they answer the line-event calls: every
// request is read whole, the line is never counted lost, a stop ends it.
TEST(CommReader, KeepsAnsweringWhateverTheDriverRefuses)
{
    const AnsweringCase cases[] = {
        {"line events", {}, false},
        {"WaitCommEvent error 87", {true, false, false}, true},
        {"ClearCommError error 87", {false, true, false}, false},
        {"both answer 87", {true, true, false}, true},
        {"a wait that never ends", {false, false, true}, false},
    };
    for (const AnsweringCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderRun run(c.traits);
        for (std::size_t n = 1; n <= 3; ++n) {
            run.driver.Receive(kRequest);
            ASSERT_TRUE(run.chunks.WaitFor(n));
        }
        EXPECT_EQ(std::vector<std::vector<std::uint8_t>>(3, kRequest), run.chunks.got);
        EXPECT_EQ(std::future_status::timeout, run.end.wait_for(0s)) << "the reader left a working line";
        if (c.traits.waitNeverEnds) { // the last request may have come before any wait did
            ASSERT_TRUE(run.driver.AwaitPendingWait());
        }
        ::SetEvent(run.stop.get());
        const auto end = run.EndWithin(10s);
        ASSERT_TRUE(end.has_value()) << "the reader did not stop";
        EXPECT_EQ(c.traits.waitNeverEnds ? CommReader::End::LostPending : CommReader::End::Stopped, *end);
        EXPECT_TRUE(run.driver.AllGivenInside(run.io));
        EXPECT_EQ(c.polls, run.polling.load());
    }
}

struct LossCase {
    const char* name;
    DriverTraits traits;
    CommReader::End expected;
};

// An unplug is reported within the health bound, whether the driver ends
// the pending wait, never ends it, or was being polled.
TEST(CommReader, ReportsAnUnplugWithoutHanging)
{
    const LossCase cases[] = {
        {"driver ends the wait", {}, CommReader::End::Lost},
        {"wait never ends, cancel ignored", {false, false, true}, CommReader::End::LostPending},
        {"polled after error 87", {true, true, false}, CommReader::End::Lost},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderRun run(c.traits);
        run.driver.Receive(kRequest);
        ASSERT_TRUE(run.chunks.WaitFor(1));
        if (!c.traits.refuseEvents) { // the unplug comes under a pending wait
            ASSERT_TRUE(run.driver.AwaitPendingWait());
        }
        run.driver.Unplug();
        const auto end = run.EndWithin(10s);
        ASSERT_TRUE(end.has_value()) << "the reader hung after the unplug";
        EXPECT_EQ(c.expected, *end);
        EXPECT_TRUE(run.driver.AllGivenInside(run.io));
    }
}

// A driver that answers writes in one of three ways.
class WriteDriver final : public CommCalls {
public:
    enum class Mode { Finishes, Pending, PendingIgnoresCancel };
    explicit WriteDriver(Mode mode) : m_mode(mode) {}

    BOOL WriteFile(HANDLE, const void*, DWORD count, DWORD* written, OVERLAPPED* io) override
    {
        if (m_mode == Mode::Finishes) {
            *written = count;
            return TRUE;
        }
        m_pending = io;
        ::SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    BOOL CancelIoEx(HANDLE, OVERLAPPED*) override
    {
        if (m_mode == Mode::Pending && m_pending) {
            m_pending->Internal = ERROR_OPERATION_ABORTED;
            ::SetEvent(m_pending->hEvent);
        }
        return TRUE;
    }
    BOOL GetOverlappedResult(HANDLE, OVERLAPPED* io, DWORD* count) override
    {
        *count = 0;
        ::SetLastError(static_cast<DWORD>(io->Internal));
        return io->Internal == 0;
    }
    BOOL SetCommMask(HANDLE, DWORD) override { return TRUE; }
    BOOL WaitCommEvent(HANDLE, DWORD*, OVERLAPPED*) override { return FALSE; }
    BOOL ClearCommError(HANDLE, DWORD*, COMSTAT*) override { return FALSE; }
    BOOL GetCommState(HANDLE, DCB*) override { return FALSE; }
    BOOL SetCommTimeouts(HANDLE, COMMTIMEOUTS*) override { return FALSE; }
    BOOL ReadFile(HANDLE, void*, DWORD, DWORD*, OVERLAPPED*) override { return FALSE; }

private:
    const Mode m_mode;
    OVERLAPPED* m_pending = nullptr;
};

TEST(WriteBounded, NeverWaitsPastItsBounds)
{
    const struct {
        WriteDriver::Mode mode;
        WriteEnd expected;
    } cases[] = {
        {WriteDriver::Mode::Finishes, WriteEnd::Written},
        {WriteDriver::Mode::Pending, WriteEnd::Failed},
        {WriteDriver::Mode::PendingIgnoresCancel, WriteEnd::Stuck},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        WriteDriver driver(c.mode);
        OverlappedIo io;
        auto end = std::async(std::launch::async, [&] {
            return WriteBounded(driver, ReaderRun::kDevice, io, kRequest.data(), 8, 50, 50);
        });
        ASSERT_EQ(std::future_status::ready, end.wait_for(10s)) << "the write hung";
        EXPECT_EQ(c.expected, end.get());
    }
}

} // namespace
