// The line's transmit timeline with a recording port: what is written, when
// and in which order. Every verdict on time is a lower bound or an order, so
// a loaded machine only makes writes later, never a test fail.
#include "serial/transmit_timeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using Clock = TransmitTimeline::Clock;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr auto kCharacter = std::chrono::nanoseconds(8'333'333); // 1200 8N1

struct Written {
    Clock::time_point at;
    Bytes bytes;
};

// A port that keeps every write, and the outcomes told.
class Recorder {
public:
    TransmitTimeline::Write Write()
    {
        return [this](const std::uint8_t* data, std::uint32_t count) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_writes.push_back({Clock::now(), Bytes(data, data + count)});
            return true;
        };
    }
    TransmitTimeline::Done Done(int sender)
    {
        return [this, sender](const TransmitTimeline::Outcome& outcome) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_outcomes.push_back({sender, outcome});
            }
            m_changed.notify_all();
        };
    }
    // The outcomes, once `n` are told.
    std::vector<std::pair<int, TransmitTimeline::Outcome>> Outcomes(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        EXPECT_TRUE(m_changed.wait_for(lock, 10s, [&] { return m_outcomes.size() >= n; }));
        return m_outcomes;
    }
    std::vector<Written> Writes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }
    Bytes AllBytes()
    {
        Bytes all;
        for (const Written& w : Writes())
            all.insert(all.end(), w.bytes.begin(), w.bytes.end());
        return all;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Written> m_writes;
    std::vector<std::pair<int, TransmitTimeline::Outcome>> m_outcomes;
};

Bytes Frame(std::uint8_t first, std::size_t size)
{
    Bytes frame(size);
    for (std::size_t i = 0; i < size; ++i)
        frame[i] = static_cast<std::uint8_t>(first + i);
    return frame;
}

TransmitTimeline::Reply ReplyOf(Bytes bytes, Clock::time_point origin, int sender, TransmitTimeline::Done done,
                                std::chrono::milliseconds after = 0ms)
{
    return {{{after, std::move(bytes)}}, origin, sender, std::move(done)};
}

TEST(TransmitTimeline, UnpacedRepliesWithoutWaitsAreWrittenByTheCaller)
{
    Recorder port;
    TransmitTimeline line(port.Write(), [](const std::uint8_t*, std::uint32_t) {});
    bool told = false;
    line.Schedule({{{0ms, Frame(1, 9)}}, Clock::now(), 5, [&](const TransmitTimeline::Outcome& o) {
                       told = o.end == TransmitTimeline::End::AllSent && o.sent == Frame(1, 9);
                   }});
    EXPECT_TRUE(told); // before Schedule returned: no hand-over to a thread
    ASSERT_EQ(1u, port.Writes().size());
}

// Byte k of a part is written no sooner than k + 1 characters after the part
// began; each part is told to the pane once, whole.
TEST(TransmitTimeline, PacedBytesLeaveNoFasterThanTheLineCarriesThem)
{
    Recorder port;
    std::vector<Bytes> parts;
    TransmitTimeline line(port.Write(), [&](const std::uint8_t* d, std::uint32_t n) { parts.emplace_back(d, d + n); });
    line.SetWiring({true, kCharacter, false});
    const Clock::time_point origin = Clock::now();
    line.Schedule({{{0ms, Frame(1, 6)}, {30ms, Frame(7, 3)}}, origin, -1, port.Done(-1)});
    const auto outcome = port.Outcomes(1).at(0).second;
    EXPECT_EQ(Frame(1, 9), outcome.sent);
    const auto writes = port.Writes();
    std::size_t k = 0; // the reply's bytes so far
    for (const Written& w : writes) {
        k += w.bytes.size(); // its last byte is byte k - 1
        SCOPED_TRACE(k);
        EXPECT_GE(w.at, origin + kCharacter * static_cast<int>(k) + (k > 6 ? 30ms : 0ms));
    }
    EXPECT_EQ(9u, k);
    EXPECT_EQ(origin, outcome.firstDue);
    EXPECT_GE(outcome.firstSent, writes.front().at); // taken once the write returned
    EXPECT_GE(outcome.lastSent, writes.back().at);
    EXPECT_EQ((std::vector<Bytes> {Frame(1, 6), Frame(7, 3)}), parts);
}

// On a point-to-point line, and for one sender on a bus, a reply waits for
// the one before it to be off the wire: never interleaved.
TEST(TransmitTimeline, OneSendersRepliesQueueBehindEachOther)
{
    for (const bool bus : {false, true}) {
        SCOPED_TRACE(bus ? "one 485 address" : "the 232 line");
        Recorder port;
        TransmitTimeline line(port.Write(), [](const std::uint8_t*, std::uint32_t) {});
        line.SetWiring({true, kCharacter / 8, bus});
        const Clock::time_point origin = Clock::now();
        line.Schedule(ReplyOf(Frame(0x10, 8), origin, 5, port.Done(1)));
        line.Schedule(ReplyOf(Frame(0x40, 8), origin, 5, port.Done(2)));
        const auto outcomes = port.Outcomes(2);
        Bytes expected = Frame(0x10, 8);
        const Bytes second = Frame(0x40, 8);
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(expected, port.AllBytes());
        EXPECT_FALSE(outcomes[0].second.collidedWith);
        EXPECT_FALSE(outcomes[1].second.collidedWith);
    }
}

// Two devices' replies on the pair at once: one character per character
// time, the earlier reply's with bits flipped, the later one's lost; both
// are told whom they met. The same seed flips the same bits.
TEST(TransmitTimeline, OverlappingRepliesOfTwoDevicesCollide)
{
    std::vector<Bytes> runs;
    for (int run = 0; run < 3; ++run) {
        Recorder port;
        TransmitTimeline line(port.Write(), [](const std::uint8_t*, std::uint32_t) {});
        line.SetWiring({true, kCharacter, true});
        line.Reseed(run < 2 ? 7 : 8);
        // Laid out a second ahead, so both are on the timeline before either
        // begins, however slow this thread is; a stall past that is noticed.
        const Clock::time_point origin = Clock::now() + 1s;
        line.Schedule(ReplyOf(Frame(0x10, 9), origin, 5, port.Done(5)));
        line.Schedule(ReplyOf(Frame(0x60, 9), origin, 7, port.Done(7)));
        if (Clock::now() >= origin)
            GTEST_SKIP() << "this machine stalled for a second between two calls";
        const auto outcomes = port.Outcomes(2);
        const Bytes wire = port.AllBytes();
        ASSERT_EQ(9u, wire.size());
        for (std::size_t i = 0; i < wire.size(); ++i)
            EXPECT_NE(Frame(0x10, 9)[i], wire[i]) << i;
        for (const auto& [sender, outcome] : outcomes) {
            SCOPED_TRACE(sender);
            ASSERT_TRUE(outcome.collidedWith);
            EXPECT_EQ(sender == 5 ? 7 : 5, *outcome.collidedWith);
        }
        runs.push_back(wire);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_NE(runs[0], runs[2]);
}

// Replies that do not overlap on the bus do not collide: a device polled
// after another's reply is off the wire answers cleanly.
TEST(TransmitTimeline, RepliesApartInTimeDoNotCollide)
{
    Recorder port;
    TransmitTimeline line(port.Write(), [](const std::uint8_t*, std::uint32_t) {});
    line.SetWiring({true, kCharacter / 8, true});
    const Clock::time_point origin = Clock::now();
    line.Schedule(ReplyOf(Frame(0x10, 4), origin, 5, port.Done(5)));
    line.Schedule(ReplyOf(Frame(0x60, 4), origin, 7, port.Done(7), 50ms));
    const auto outcomes = port.Outcomes(2);
    Bytes expected = Frame(0x10, 4);
    const Bytes later = Frame(0x60, 4);
    expected.insert(expected.end(), later.begin(), later.end());
    EXPECT_EQ(expected, port.AllBytes());
    EXPECT_FALSE(outcomes[0].second.collidedWith || outcomes[1].second.collidedWith);
    EXPECT_EQ(outcomes[1].second.lastSent, *line.LastReplyEnd(7));
}

// A port closing gives up what waits, and tells so.
TEST(TransmitTimeline, HoldGivesUpWhatWaits)
{
    Recorder port;
    TransmitTimeline line(port.Write(), [](const std::uint8_t*, std::uint32_t) {});
    line.Schedule(ReplyOf(Frame(1, 5), Clock::now(), -1, port.Done(1), 10s));
    line.Hold();
    const auto outcomes = port.Outcomes(1);
    EXPECT_EQ(TransmitTimeline::End::Cancelled, outcomes[0].second.end);
    EXPECT_TRUE(port.Writes().empty());
    line.Schedule(ReplyOf(Frame(1, 5), Clock::now(), -1, port.Done(2)));
    EXPECT_EQ(TransmitTimeline::End::Cancelled, port.Outcomes(2)[1].second.end); // held: given up at once
    line.Resume();
}

} // namespace
