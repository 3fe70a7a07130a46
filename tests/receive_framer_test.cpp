// The receive framing with a made-up clock: bytes arrive in pieces at given
// moments, the line falls silent at given moments, and the chunks handed on
// are compared with what a backend would expect answered.
#include "responders/crc16_modbus.h"
#include "serial/receive_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::microseconds;

Bytes WithCrc(Bytes frame)
{
    frame.resize(frame.size() + 2);
    StoreCrc16Modbus(frame.data(), static_cast<std::uint16_t>(frame.size()));
    return frame;
}

const Bytes kRequest232 = WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x10}); // 01 03 00 00 00 10 44 06
const Bytes kRequest485 = WithCrc({0x05, 0x03, 0x00, 0x00, 0x00, 0x0E});

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One event on the line: bytes at a moment (µs from the start), or, with no
// bytes, the reader waking at that moment because its wait ran out.
struct Event {
    long atUs;
    Bytes bytes;
};

struct FramingCase {
    const char* name;
    std::vector<Event> events;
    std::vector<Bytes> chunks;
};

struct Collector {
    std::vector<Bytes> chunks;
    static void Deliver(void* owner, const std::uint8_t* data, std::uint32_t count)
    {
        EXPECT_EQ(0, data[count]); // one zero byte past the chunk
        static_cast<Collector*>(owner)->chunks.emplace_back(data, data + count);
    }
};

std::vector<Event> BytePaced(const Bytes& bytes, long startUs, long spacingUs)
{
    std::vector<Event> events;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        events.push_back({startUs + static_cast<long>(i) * spacingUs, {bytes[i]}});
    return events;
}

TEST(ReceiveFramer, SilenceByLineSpeed)
{
    EXPECT_EQ(microseconds(3645), ReceiveFramer::SilenceFor(9600));
    EXPECT_EQ(microseconds(1822), ReceiveFramer::SilenceFor(19200));
    EXPECT_EQ(microseconds(1750), ReceiveFramer::SilenceFor(38400));
}

TEST(ReceiveFramer, ChunksByFrameEndOrSilence)
{
    const Bytes garbage = {0x0A, 0xFF, 0x00};
    const Bytes big(1024, 0x11), tooBig(1025, 0x11);
    const FramingCase cases[] = {
        {"whole request: at once, no wait", {{0, kRequest232}}, {kRequest232}},
        {"byte by byte at 1.04 ms", BytePaced(kRequest232, 0, 1040), {kRequest232}},
        {"byte by byte at 0.5 ms", BytePaced(kRequest485, 0, 500), {kRequest485}},
        {"byte by byte at 3.5 ms", BytePaced(kRequest485, 0, 3500), {kRequest485}},
        {"three pieces", {{0, {0x01, 0x03, 0x00}}, {2000, {0x00, 0x00, 0x10}}, {4000, {0x44, 0x06}}}, {kRequest232}},
        {"back-to-back requests are split at each frame", {{0, Join({kRequest232, kRequest485, kRequest232})}},
         {kRequest232, kRequest485, kRequest232}},
        {"a request and the next one's first bytes", {{0, Join({kRequest485, {0x05, 0x03}})}, {1000, {0x00, 0x00, 0x00, 0x0E, kRequest485[6], kRequest485[7]}}},
         {kRequest485, kRequest485}},
        {"garbage ends by silence", {{0, garbage}, {3645, {}}}, {garbage}},
        {"not yet silent", {{0, garbage}, {3600, {}}}, {}},
        {"silence ends garbage, then a request", {{0, garbage}, {4000, {}}, {5000, kRequest232}}, {garbage, kRequest232}},
        {"a gap in a request splits it", {{0, {0x01, 0x03, 0x00}}, {3700, {}}, {3800, {0x00, 0x00, 0x10, 0x44, 0x06}}, {8000, {}}},
         {{0x01, 0x03, 0x00}, {0x00, 0x00, 0x10, 0x44, 0x06}}},
        {"1024 bytes of garbage are one chunk", {{0, big}, {4000, {}}}, {big}},
        {"1025 bytes of garbage are dropped whole", {{0, tooBig}, {4000, {}}, {5000, kRequest232}}, {kRequest232}},
        {"too few bytes for a frame", {{0, {0xFF, 0xFF}}, {4000, {}}}, {{0xFF, 0xFF}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Collector out;
        ReceiveFramer framer(ReceiveFramer::SilenceFor(9600), &Collector::Deliver, &out);
        const auto start = ReceiveFramer::Clock::time_point {};
        for (const Event& e : c.events) {
            const auto now = start + microseconds(e.atUs);
            if (e.bytes.empty())
                framer.Expire(now);
            else
                framer.Feed(e.bytes.data(), e.bytes.size(), now);
        }
        EXPECT_EQ(c.chunks, out.chunks);
    }
}

TEST(ReceiveFramer, WaitIsTheRemainingSilence)
{
    Collector out;
    ReceiveFramer framer(microseconds(3645), &Collector::Deliver, &out);
    const auto t0 = ReceiveFramer::Clock::time_point {} + microseconds(1000);
    EXPECT_FALSE(framer.TimeLeft(t0)); // nothing gathered: wait for bytes only
    const std::uint8_t b = 0x01;
    framer.Feed(&b, 1, t0);
    EXPECT_EQ(microseconds(3645), framer.TimeLeft(t0));
    EXPECT_EQ(microseconds(645), framer.TimeLeft(t0 + microseconds(3000)));
    EXPECT_EQ(microseconds(0), framer.TimeLeft(t0 + microseconds(9000)));
    framer.Feed(kRequest232.data() + 1, kRequest232.size() - 1, t0 + microseconds(500));
    EXPECT_FALSE(framer.TimeLeft(t0 + microseconds(500))); // the frame went out
    EXPECT_EQ(std::vector<Bytes> {kRequest232}, out.chunks);
}

} // namespace
