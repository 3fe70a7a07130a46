/*
 * Puts requests on the master side of a pseudo-terminal, judges the bytes that come back, and adds
 * the verdicts up in tallies. Poll drains old bytes, writes, then gathers pieces from ReadSome
 * until their end matches the expected reply; Exchange takes the same path but stops at a byte
 * count. An empty read ends every gathering loop, whatever caused it.
 */
#include "tests/support/checked_line.h"

#include <algorithm>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Once as many bytes as the reply has are in but they are not it, a stray
// reply may still be ahead of it; this long a pause ends the wait.
constexpr auto kWrongGrace = std::chrono::milliseconds(50);

// What has arrived, waiting up to `wait` for the first byte; nothing at the
// deadline.
Bytes ReadSome(int fd, std::chrono::milliseconds wait)
{
    // A wait of 0 only looks and returns at once, which Drain's default relies on. Timeout, error
    // and end of file all come back as empty.
    pollfd in = {fd, POLLIN, 0};
    if (::poll(&in, 1, static_cast<int>(wait.count())) <= 0)
        return {};
    std::uint8_t buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    return n > 0 ? Bytes(buf, buf + n) : Bytes();
}

// Only the tail is compared: 09 01 02 ends with 01 02, so the reply is found and the 09 is left to
// count as stray.
bool EndsWith(const Bytes& got, const Bytes& tail)
{
    return got.size() >= tail.size() && std::equal(tail.begin(), tail.end(), got.end() - tail.size());
}

} // namespace

void PollTally::Add(const PollOutcome& o)
{
    ++polls;
    switch (o.kind) {
    case PollOutcome::Kind::Ok:
        ++ok;
        // Only right replies carry a time; the other kinds leave micros at 0.
        slowestMicros = std::max(slowestMicros, o.micros);
        over10ms += o.micros > 10000;
        break;
    case PollOutcome::Kind::Wrong: ++wrong; break;
    case PollOutcome::Kind::Short: ++shortReplies; break;
    case PollOutcome::Kind::Missing: ++missing; break;
    }
    // Added for each kind, since a poll that got no reply may still have drained old bytes.
    strayBytes += static_cast<long>(o.strayBytes);
}

void PollTally::Add(const PollTally& t)
{
    polls += t.polls;
    ok += t.ok;
    wrong += t.wrong;
    shortReplies += t.shortReplies;
    missing += t.missing;
    strayBytes += t.strayBytes;
    slowestMicros = std::max(slowestMicros, t.slowestMicros);
    over10ms += t.over10ms;
}

std::string PollTally::Describe() const
{
    char text[240];
    std::snprintf(text, sizeof text,
                  "polls %ld, wrong %ld, short %ld, missing %ld, extra bytes %ld, slowest %.1f ms (%ld over 10 ms)", polls,
                  wrong, shortReplies, missing, strayBytes, slowestMicros / 1000, over10ms);
    return text;
}

CheckedLine::CheckedLine() : m_pty(std::make_unique<PtyPair>()) {}

std::size_t CheckedLine::Drain(std::chrono::milliseconds quiet)
{
    std::size_t stray = 0;
    for (Bytes got = ReadSome(m_pty->master(), quiet); !got.empty(); got = ReadSome(m_pty->master(), quiet))
        stray += got.size();
    return stray;
}

PollOutcome CheckedLine::Poll(const Bytes& request, const Bytes& expected, std::chrono::milliseconds timeout)
{
    PollOutcome out;
    // Without this, a late reply to an earlier poll could pass as the answer to this one.
    out.strayBytes = Drain();
    if (!m_pty->TryWrite(request, timeout))
        return out; // the line takes nothing: missing
    // Taken after the write returns, so time spent waiting to write is not counted as reply time.
    const auto sent = Clock::now();
    auto deadline = sent + timeout;
    Bytes got;
    while (!EndsWith(got, expected)) {
        // The minimum keeps later bytes from extending the wait: with a timeout of 1 s, a
        // full-length wrong reply at 3 ms ends it at about 53 ms.
        if (got.size() >= expected.size())
            deadline = std::min(deadline, Clock::now() + kWrongGrace);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        const Bytes more = ReadSome(m_pty->master(), left);
        if (more.empty())
            break;
        got.insert(got.end(), more.begin(), more.end());
    }
    if (EndsWith(got, expected)) {
        out.kind = PollOutcome::Kind::Ok;
        out.micros = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
        out.strayBytes += got.size() - expected.size();
    } else if (got.empty()) {
        out.kind = PollOutcome::Kind::Missing;
    } else {
        // With 8 bytes expected, 5 received are Short, while 8 or more that do not end in the
        // reply are Wrong.
        out.kind = got.size() < expected.size() ? PollOutcome::Kind::Short : PollOutcome::Kind::Wrong;
    }
    return out;
}

Bytes CheckedLine::Exchange(const Bytes& request, std::size_t size, std::chrono::milliseconds timeout)
{
    Drain();
    Bytes got;
    if (!m_pty->TryWrite(request, timeout))
        return got;
    const auto deadline = Clock::now() + timeout;
    while (got.size() < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A negative wait would make poll block without limit, so a passed deadline is turned into
        // an empty read here.
        const Bytes more = left.count() > 0 ? ReadSome(m_pty->master(), left) : Bytes();
        if (more.empty())
            break;
        got.insert(got.end(), more.begin(), more.end());
    }
    return got;
}
