// The receive framing with a made-up clock: bytes arrive in pieces at given
// moments, the line falls silent at given moments, and the chunks handed on
// are compared with what a backend would expect answered.
#include "serial/crc16_modbus.h"
#include "serial/receive_framer.h"
#include "settings/profile_file.h"

#include <gtest/gtest.h>

#include <random>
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
    static void Deliver(void* owner, const ReceivedChunk& chunk)
    {
        EXPECT_EQ(0, chunk.data[chunk.count]); // one zero byte past the chunk
        static_cast<Collector*>(owner)->chunks.emplace_back(chunk.data, chunk.data + chunk.count);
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
    // Parity or a second stop bit makes a character 11 bits.
    LineSettings even, twoStops;
    even.parity = 'E';
    twoStops.baud = 1200;
    twoStops.stopBits = 2;
    EXPECT_EQ(microseconds(4010), ReceiveFramer::SilenceFor(even));
    EXPECT_EQ(microseconds(32083), ReceiveFramer::SilenceFor(twoStops));
}

// [Line] as users write it: the keys' case, blanks and absence; a value no
// line takes refused with its key, never taken as a guess.
TEST(LineSettings, ReadFromTheSectionOrRefusedByKey)
{
    const struct {
        const char* text;
        const char* settings; // or the refusal
    } cases[] = {
        {"", "9600 8N1"},
        {"[Line]\nBurstGapMs=20\n", "9600 8N1"},
        {"[line]\nbaud = 19200\nparity=e\nSTOPBITS=1\n", "19200 8E1"},
        {"[Line]\nBaud=1200\nParity=O\nStopBits=2\n", "1200 8O2"},
        {"[Line]\nBaud=115200\nParity=\n", "115200 8N1"},
        {"[Line]\nBaud=9601\n", "[Line] Baud=9601 is no line speed (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)"},
        {"[Line]\nBaud=fast\n", "[Line] Baud=fast is no line speed (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)"},
        {"[Line]\nParity=M\n", "[Line] Parity=M is none of N, E, O"},
        {"[Line]\nStopBits=1.5\n", "[Line] StopBits=1.5 is neither 1 nor 2"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto line = ParseLineSettings(ProfileText(c.text), error);
        EXPECT_EQ(c.settings, line ? line->Text() : error) << c.text;
    }
}

// Feeds the events to a framer at 9600 baud with the default burst gap.
std::vector<Bytes> Framed(const std::vector<Event>& events, FrameBy by = FrameBy::Requests)
{
    Collector out;
    ReceiveFramer framer(ReceiveFramer::SilenceFor(9600), &Collector::Deliver, &out);
    framer.SetFraming(by);
    if (by == FrameBy::Silence)
        framer.SetNoiseHandler(&Collector::Deliver); // nothing is noise there: a split would show as a chunk too many
    const auto start = ReceiveFramer::Clock::time_point {};
    for (const Event& e : events) {
        const auto now = start + microseconds(e.atUs);
        if (e.bytes.empty())
            framer.Expire(now);
        else
            framer.Feed(e.bytes.data(), e.bytes.size(), now);
    }
    return out.chunks;
}

Bytes Cut(const Bytes& bytes, std::size_t from, std::size_t to)
{
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

TEST(ReceiveFramer, ChunksByRequestLengthOrSilence)
{
    const Bytes garbage = {0x0A, 0xFF, 0x00};
    const Bytes big(1024, 0x11), tooBig(1025, 0x11);
    // A CRC ending in 00 makes the first 7 bytes a valid frame too.
    const Bytes crcEndsIn00 = {0x01, 0x03, 0x00, 0x00, 0x00, 0x19, 0x84, 0x00};
    const Bytes crcEndsIn00b = {0x27, 0x03, 0x00, 0x00, 0x00, 0x10, 0x43, 0x00};
    // Its first 4 bytes are a frame with a valid CRC by chance.
    const Bytes chancePrefix = {0xFF, 0x03, 0x00, 0x41, 0x00, 0x01, 0xC1, 0xC0};
    const Bytes writeMultiple = WithCrc({0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02});
    const Bytes readWrite = WithCrc({0x01, 0x17, 0x00, 0x03, 0x00, 0x06, 0x00, 0x0E, 0x00, 0x03, 0x06,
                                     0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF});
    const Bytes noData = WithCrc({0x11, 0x11});                   // report server id: 4 bytes
    const Bytes unknownCode = WithCrc({0x01, 0x41, 0x05, 0x06}); // ends by silence only
    const FramingCase cases[] = {
        {"whole request: at once, no wait", {{0, kRequest232}}, {kRequest232}},
        {"byte by byte at 1.04 ms", BytePaced(kRequest232, 0, 1040), {kRequest232}},
        {"byte by byte at 3.5 ms", BytePaced(kRequest485, 0, 3500), {kRequest485}},
        {"three pieces", {{0, {0x01, 0x03, 0x00}}, {2000, {0x00, 0x00, 0x10}}, {4000, {0x44, 0x06}}}, {kRequest232}},
        {"CRC ending in 00, byte-paced", BytePaced(crcEndsIn00, 0, 1040), {crcEndsIn00}},
        {"CRC ending in 00, whole", {{0, crcEndsIn00b}}, {crcEndsIn00b}},
        {"a chance CRC match in the first bytes", BytePaced(chancePrefix, 0, 1040), {chancePrefix}},
        {"write multiple: length from its byte count", BytePaced(writeMultiple, 0, 1040), {writeMultiple}},
        {"read/write registers: length from its byte count", {{0, readWrite}}, {readWrite}},
        {"a 4-byte request", {{0, noData}}, {noData}},
        {"an unknown code ends by silence", {{0, unknownCode}, {3600, {}}, {3645, {}}}, {unknownCode}},
        {"back-to-back requests are split at each frame", {{0, Join({kRequest232, crcEndsIn00, writeMultiple})}},
         {kRequest232, crcEndsIn00, writeMultiple}},
        {"a request and the next one's first bytes", {{0, Join({kRequest485, {0x05, 0x03}})}, {1000, Cut(kRequest485, 2, 8)}},
         {kRequest485, kRequest485}},
        {"garbage ends by silence", {{0, garbage}, {3645, {}}}, {garbage}},
        {"not yet silent", {{0, garbage}, {3600, {}}}, {}},
        {"a late feed after the silence starts a new chunk", {{0, garbage}, {5000, kRequest232}}, {garbage, kRequest232}},
        // A reader that waited for the CPU reads a request's last byte late.
        {"a late read of a request's rest joins it", {{0, Cut(kRequest232, 0, 7)}, {80000, Cut(kRequest232, 7, 8)}},
         {kRequest232}},
        {"a late read of a request's rest and the next request", {{0, Cut(kRequest232, 0, 7)},
         {80000, Join({Cut(kRequest232, 7, 8), kRequest485})}}, {kRequest232, kRequest485}},
        {"a late read that does not make it whole starts a new chunk",
         {{0, Cut(kRequest232, 0, 5)}, {80000, Cut(kRequest485, 0, 3)}, {200000, {}}},
         {Cut(kRequest232, 0, 5), Cut(kRequest485, 0, 3)}},
        {"a whole request with a bad CRC ends by silence", {{0, Cut(crcEndsIn00, 0, 7)}, {0, {0x01}}, {3645, {}}},
         {Join({Cut(crcEndsIn00, 0, 7), {0x01}})}},
        {"USB burst: the rest 16 ms later", {{0, Cut(kRequest232, 0, 5)}, {5000, {}}, {16000, Cut(kRequest232, 5, 8)}},
         {kRequest232}},
        {"USB burst: byte count late", {{0, Cut(writeMultiple, 0, 6)}, {16000, Cut(writeMultiple, 6, 13)}}, {writeMultiple}},
        {"a short request waits silence + burst gap", {{0, Cut(kRequest232, 0, 5)}, {53600, {}}}, {}},
        {"then ends", {{0, Cut(kRequest232, 0, 5)}, {53645, {}}}, {Cut(kRequest232, 0, 5)}},
        {"one byte waits for its function code too", {{0, {0x01}}, {53645, {}}, {60000, kRequest232}},
         {{0x01}, kRequest232}},
        {"1024 bytes of garbage are one chunk", {{0, big}, {4000, {}}}, {big}},
        {"1025 bytes of garbage are dropped whole", {{0, tooBig}, {4000, {}}, {5000, kRequest232}}, {kRequest232}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.chunks, Framed(c.events));
    }
}

// Polls at line speed handed over as a USB adapter does: every 16 ms, what
// the wire carried in that time. Each request must be one chunk; random
// units, starts and counts make every CRC ending occur.
TEST(ReceiveFramer, UsbBurstsGiveOneChunkPerRequest)
{
    std::mt19937 random(20261216);
    std::vector<Bytes> sent;
    std::vector<std::pair<long, std::uint8_t>> wire; // (µs, byte)
    long t = 0;
    for (int i = 0; i < 1000; ++i) {
        const auto u8 = [&](int lo, int hi) { return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(lo, hi)(random)); };
        Bytes request = WithCrc({u8(1, 247), u8(3, 4), u8(0, 255), u8(0, 255), 0x00, u8(1, 125)});
        for (std::size_t k = 0; k < request.size(); ++k)
            wire.emplace_back(t + static_cast<long>(k) * 1042, request[k]);
        sent.push_back(std::move(request));
        t += std::uniform_int_distribution<long>(40'000, 120'000)(random); // the reply, then the next poll
    }
    for (long latencyUs : {1000L, 4000L, 16000L, 32000L}) {
        SCOPED_TRACE(latencyUs);
        std::vector<Event> events;
        for (const auto& [at, byte] : wire) {
            const long burstAt = (at / latencyUs + 1) * latencyUs;
            if (events.empty() || events.back().atUs != burstAt)
                events.push_back({burstAt, {}});
            events.back().bytes.push_back(byte);
        }
        EXPECT_EQ(sent, Framed(events));
    }
}

// A byte of noise (an RS-485 transmitter switching on), then after a
// silence a request: the request is answered, the noise handed on alone,
// however the request's bytes are read. A request an adapter split after
// its first byte is still one request.
TEST(ReceiveFramer, NoiseBeforeARequestIsNotGluedToIt)
{
    const Bytes noise = {0xFF};
    std::vector<Event> paced = BytePaced(kRequest485, 10'000, 1040);
    paced.insert(paced.begin(), {0, noise});
    const struct {
        const char* name;
        std::vector<Event> events;
        std::vector<Bytes> chunks, noise;
    } cases[] = {
        {"noise, then a request in one read", {{0, noise}, {10'000, kRequest485}}, {kRequest485}, {noise}},
        {"noise, then a request byte by byte", paced, {kRequest485}, {noise}},
        {"noise, then a request in two reads", {{0, noise}, {10'000, Cut(kRequest485, 0, 3)}, {12'000, Cut(kRequest485, 3, 8)}},
         {kRequest485}, {noise}},
        {"a request split after its first byte", {{0, Cut(kRequest485, 0, 1)}, {16'000, Cut(kRequest485, 1, 8)}},
         {kRequest485}, {}},
        {"noise that is no request's start ends by silence", {{0, {0xFF, 0x00}}, {10'000, kRequest485}},
         {{0xFF, 0x00}, kRequest485}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both handlers are told with the framer's one owner.
        struct Both {
            Collector chunks, noise;
        } both;
        ReceiveFramer split(ReceiveFramer::SilenceFor(9600), [](void* o, const ReceivedChunk& chunk) {
            Collector::Deliver(&static_cast<Both*>(o)->chunks, chunk);
        }, &both);
        split.SetNoiseHandler([](void* o, const ReceivedChunk& chunk) {
            Collector::Deliver(&static_cast<Both*>(o)->noise, chunk);
        });
        const auto start = ReceiveFramer::Clock::time_point {};
        for (const Event& e : c.events)
            split.Feed(e.bytes.data(), e.bytes.size(), start + microseconds(e.atUs));
        split.Expire(start + std::chrono::seconds(1));
        EXPECT_EQ(c.chunks, both.chunks.chunks);
        EXPECT_EQ(c.noise, both.noise.chunks);
    }
}

// A device's replies: only the silence ends them, whatever their bytes look
// like as requests.
TEST(ReceiveFramer, RepliesEndBySilenceOnly)
{
    const Bytes reply = WithCrc({0x05, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02});
    const FramingCase cases[] = {
        {"a whole reply waits for the silence", {{0, reply}, {3600, {}}}, {}},
        {"then ends", {{0, reply}, {3645, {}}}, {reply}},
        {"bytes that are a request and more are one chunk", {{0, Join({kRequest485, {0x01, 0x02}})}, {3645, {}}},
         {Join({kRequest485, {0x01, 0x02}})}},
        {"back-to-back requests' bytes are one chunk", {{0, Join({kRequest232, kRequest485})}, {3645, {}}},
         {Join({kRequest232, kRequest485})}},
        {"a gap under the silence joins", {{0, Cut(reply, 0, 4)}, {3000, Cut(reply, 4, 9)}, {6645, {}}}, {reply}},
        {"a gap of the silence splits", {{0, Cut(reply, 0, 4)}, {3645, Cut(reply, 4, 9)}, {7290, {}}},
         {Cut(reply, 0, 4), Cut(reply, 4, 9)}},
        {"a request's start gets no burst gap", {{0, Cut(kRequest232, 0, 5)}, {3645, {}}}, {Cut(kRequest232, 0, 5)}},
        {"a late rest that would make a request whole is a chunk of its own",
         {{0, Cut(kRequest232, 0, 7)}, {80000, Cut(kRequest232, 7, 8)}, {90000, {}}},
         {Cut(kRequest232, 0, 7), Cut(kRequest232, 7, 8)}},
        {"a byte before a silence is not split off as noise", {{0, {0xFF}}, {10'000, kRequest485}, {20'000, {}}},
         {{0xFF}, kRequest485}},
        {"a stream without a pause goes on in whole pieces, none dropped",
         {{0, Bytes(2500, 0x5a)}, {3645, {}}}, {Bytes(1024, 0x5a), Bytes(1024, 0x5a), Bytes(452, 0x5a)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.chunks, Framed(c.events, FrameBy::Silence));
    }
}

TEST(ReceiveFramer, WaitIsTheRemainingTime)
{
    Collector out;
    ReceiveFramer framer(microseconds(3645), &Collector::Deliver, &out, microseconds(50000));
    const auto t0 = ReceiveFramer::Clock::time_point {} + microseconds(1000);
    EXPECT_FALSE(framer.TimeLeft(t0)); // nothing gathered: wait for bytes only
    const std::uint8_t unknown[] = {0x01, 0x41};
    framer.Feed(unknown, 2, t0);
    EXPECT_EQ(microseconds(3645), framer.TimeLeft(t0));
    EXPECT_EQ(microseconds(645), framer.TimeLeft(t0 + microseconds(3000)));
    EXPECT_EQ(microseconds(0), framer.TimeLeft(t0 + microseconds(9000)));
    framer.Expire(t0 + microseconds(9000));
    framer.Feed(kRequest232.data(), 3, t0 + microseconds(10000)); // short: silence + burst gap
    EXPECT_EQ(microseconds(53645), framer.TimeLeft(t0 + microseconds(10000)));
    framer.Feed(kRequest232.data() + 3, kRequest232.size() - 3, t0 + microseconds(26000));
    EXPECT_FALSE(framer.TimeLeft(t0 + microseconds(26000))); // the request went out
    EXPECT_EQ((std::vector<Bytes> {{0x01, 0x41}, kRequest232}), out.chunks);
}

} // namespace
