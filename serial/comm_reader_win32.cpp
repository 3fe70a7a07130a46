#include "serial/comm_reader_win32.h"

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kReadBytes = CommReaderIo::kReadBytes;
// The reader wakes for received characters and modem-line changes.
constexpr DWORD kReaderEvents = EV_RXCHAR | EV_CTS | EV_DSR;

// Some USB-serial and virtual-port drivers answer the line-event calls with
// error 87 (or "not supported") while reads and writes work.
bool Refused(DWORD error)
{
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED;
}

DWORD MillisecondsUp(std::chrono::microseconds left)
{
    return static_cast<DWORD>((std::max<long long>(left.count(), 0) + 999) / 1000);
}

} // namespace

CommReader::CommReader(CommCalls& calls, HANDLE device, CommReaderIo& io, ReceiveFramer& framer, HANDLE stop,
                       CommLimits limits)
    : m_calls(calls), m_device(device), m_io(io), m_wait(io.wait), m_read(io.read), m_framer(framer), m_stop(stop),
      m_limits(limits)
{
}

CommReader::End CommReader::Run()
{
    m_lastHealth = ::GetTickCount64();
    if (!m_calls.SetCommMask(m_device, kReaderEvents) && Refused(::GetLastError()))
        EnterPolling();
    Step step = Step::Go;
    while (step == Step::Go)
        step = m_polling ? PollStep() : EventStep();
    if (step == Step::LostPending || (m_waiting && !EndPending(m_wait)))
        return End::LostPending;
    return step == Step::Stop ? End::Stopped : End::Lost;
}

// Drains what is queued, then waits for the next line event, for the
// framer's silence to run out, or for the health check, whichever is first.
CommReader::Step CommReader::EventStep()
{
    const Step drained = Drain();
    if (drained != Step::Go)
        return drained;
    if (::WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0)
        return Step::Stop;
    return m_waiting ? AwaitWait() : StartWait();
}

CommReader::Step CommReader::StartWait()
{
    m_io.mask = 0;
    ::ResetEvent(m_wait.ev());
    if (m_calls.WaitCommEvent(m_device, &m_io.mask, &m_wait.ov))
        return Step::Go; // an event already: drain
    DWORD error = ::GetLastError();
    if (error == ERROR_NOT_SUPPORTED && !m_charactersOnly) {
        // A driver that cannot report modem lines is waited on for
        // characters alone.
        m_charactersOnly = true;
        (void)m_calls.SetCommMask(m_device, EV_RXCHAR);
        if (m_calls.WaitCommEvent(m_device, &m_io.mask, &m_wait.ov))
            return Step::Go;
        error = ::GetLastError();
    }
    if (error == ERROR_IO_PENDING) {
        m_waiting = true;
        return Step::Go;
    }
    if (!Healthy())
        return Step::Lost;
    EnterPolling(); // the line answers; its events do not
    return Step::Go;
}

CommReader::Step CommReader::AwaitWait()
{
    switch (Await(m_wait, WaitBound())) {
    case Wake::Stop:
        return Step::Stop;
    case Wake::Timeout: {
        // Bytes that came while this thread was late go in first: they may
        // be the rest of a request the silence seems to end.
        const Step drained = Drain();
        if (drained != Step::Go)
            return drained;
        m_framer.Expire(Clock::now());
        if (::GetTickCount64() - m_lastHealth < m_limits.healthMs || Healthy())
            return Step::Go;
        // Unplugged under a driver that never ends the wait.
        return EndPending(m_wait) ? Step::Lost : Step::LostPending;
    }
    case Wake::Done:
        break;
    }
    m_waiting = false;
    DWORD unused = 0;
    if (m_calls.GetOverlappedResult(m_device, &m_wait.ov, &unused))
        return Step::Go;
    const DWORD error = ::GetLastError();
    if (!Healthy())
        return Step::Lost;
    if (Refused(error))
        EnterPolling();
    return Step::Go; // a wait ended by a mask change: wait again
}

// Without line events: each read returns what is queued, or waits a few ms
// for a first byte; the line counts as there while reads succeed.
CommReader::Step CommReader::PollStep()
{
    if (::WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0)
        return Step::Stop;
    DWORD got = 0;
    const Step step = ReadOnce(kReadBytes, got);
    if (step != Step::Go)
        return step;
    m_framer.Expire(Clock::now());
    if (got == 0 && !m_pollReadsWait) {
        const DWORD pace = std::min(WaitBound(), m_limits.pollMs);
        if (::WaitForSingleObject(m_stop, pace) == WAIT_OBJECT_0)
            return Step::Stop;
    }
    return Step::Go;
}

void CommReader::EnterPolling()
{
    m_polling = true;
    (void)m_calls.SetCommMask(m_device, 0);
    // Return at once with what is queued, else with the first byte that comes
    // within pollMs.
    COMMTIMEOUTS t {};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = m_limits.pollMs;
    t.WriteTotalTimeoutMultiplier = 10;
    t.WriteTotalTimeoutConstant = 1000;
    m_pollReadsWait = m_calls.SetCommTimeouts(m_device, &t) != FALSE;
}

// Reads every queued byte. With ClearCommError refused, reads blind until a
// read comes back short.
CommReader::Step CommReader::Drain()
{
    for (;;) {
        DWORD want = kReadBytes;
        if (!m_clearRefused) {
            DWORD errors = 0;
            COMSTAT stat {};
            if (m_calls.ClearCommError(m_device, &errors, &stat)) {
                if (stat.cbInQue == 0)
                    return Step::Go;
                want = std::min(stat.cbInQue, kReadBytes);
            } else if (Refused(::GetLastError())) {
                m_clearRefused = true;
            } else {
                return Step::Lost;
            }
        }
        DWORD got = 0;
        const Step step = ReadOnce(want, got);
        if (step != Step::Go)
            return step;
        if (m_clearRefused ? got < want : got == 0)
            return Step::Go;
    }
}

// One read of at most `want` bytes, fed to the framer. A read that fails
// while the line answers counts as empty.
CommReader::Step CommReader::ReadOnce(DWORD want, DWORD& got)
{
    // The driver fills the kept block, not this frame: a read it keeps past
    // a lost line writes there whenever it finishes.
    std::uint8_t* const buffer = m_io.buffer;
    got = 0;
    ::ResetEvent(m_read.ev());
    if (!m_calls.ReadFile(m_device, buffer, want, &got, &m_read.ov)) {
        if (::GetLastError() != ERROR_IO_PENDING)
            return Healthy() ? Step::Go : Step::Lost;
        switch (Await(m_read, m_limits.healthMs)) {
        case Wake::Stop:
            return EndPending(m_read) ? Step::Stop : Step::LostPending;
        case Wake::Timeout:
            if (!EndPending(m_read))
                return Step::LostPending;
            return Healthy() ? Step::Go : Step::Lost;
        case Wake::Done:
            if (!m_calls.GetOverlappedResult(m_device, &m_read.ov, &got))
                return Healthy() ? Step::Go : Step::Lost;
        }
    }
    if (got > 0)
        Deliver(buffer, got);
    return Step::Go;
}

void CommReader::Deliver(const std::uint8_t* data, DWORD count)
{
    // The framer ends a chunk whose silence ran out while this thread was
    // late before the new bytes, unless they are that request's rest.
    m_framer.Feed(data, count, Clock::now());
}

// The line answers: ClearCommError works, or (when the driver refuses it
// with 87) it still reports its line settings.
bool CommReader::Healthy()
{
    m_lastHealth = ::GetTickCount64();
    DWORD errors = 0;
    COMSTAT stat {};
    if (m_calls.ClearCommError(m_device, &errors, &stat))
        return true;
    if (!Refused(::GetLastError()))
        return false;
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    return m_calls.GetCommState(m_device, &dcb) != FALSE;
}

CommReader::Wake CommReader::Await(OverlappedIo& io, DWORD ms)
{
    const HANDLE events[] = {m_stop, io.ev()};
    switch (::WaitForMultipleObjects(2, events, FALSE, ms)) {
    case WAIT_OBJECT_0:
        return Wake::Stop;
    case WAIT_OBJECT_0 + 1:
        return Wake::Done;
    default:
        return Wake::Timeout;
    }
}

// Cancels a pending request and waits, within a bound, for the driver to
// give its record back. SetCommMask(h, 0) ends a line-event wait where
// CancelIoEx does not (Wine).
bool CommReader::EndPending(OverlappedIo& io)
{
    if (&io == &m_wait)
        (void)m_calls.SetCommMask(m_device, 0);
    (void)m_calls.CancelIoEx(m_device, &io.ov);
    if (::WaitForSingleObject(io.ev(), m_limits.cancelMs) != WAIT_OBJECT_0)
        return false;
    DWORD unused = 0;
    (void)m_calls.GetOverlappedResult(m_device, &io.ov, &unused);
    if (&io == &m_wait)
        m_waiting = false;
    return true;
}

// Until the framer's silence runs out or the next health check is due.
DWORD CommReader::WaitBound() const
{
    const ULONGLONG sinceHealth = ::GetTickCount64() - m_lastHealth;
    DWORD bound = sinceHealth >= m_limits.healthMs ? 0 : static_cast<DWORD>(m_limits.healthMs - sinceHealth);
    if (const auto left = m_framer.TimeLeft(Clock::now()))
        bound = std::min(bound, MillisecondsUp(*left));
    return bound;
}

WriteEnd WriteBounded(CommCalls& calls, HANDLE device, OverlappedIo& io, const std::uint8_t* data, DWORD count,
                      DWORD limitMs, DWORD cancelMs)
{
    DWORD written = 0;
    ::ResetEvent(io.ev());
    if (calls.WriteFile(device, data, count, &written, &io.ov))
        return written == count ? WriteEnd::Written : WriteEnd::Failed;
    if (::GetLastError() != ERROR_IO_PENDING)
        return WriteEnd::Failed;
    if (::WaitForSingleObject(io.ev(), limitMs) != WAIT_OBJECT_0) {
        (void)calls.CancelIoEx(device, &io.ov);
        if (::WaitForSingleObject(io.ev(), cancelMs) != WAIT_OBJECT_0)
            return WriteEnd::Stuck;
    }
    if (!calls.GetOverlappedResult(device, &io.ov, &written))
        return WriteEnd::Failed;
    return written == count ? WriteEnd::Written : WriteEnd::Failed;
}
