// The channel link where the test needs POSIX: line timing, the process's
// descriptors and threads, the time zone.
#include "serial/crc16_modbus.h"
#include "serial/log_text.h"
#include "serial/receive_framer.h"
#include "tests/channel_link_fixture.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

namespace {

Bytes WithCrc(Bytes frame)
{
    frame.resize(frame.size() + 2);
    StoreCrc16Modbus(frame.data(), static_cast<std::uint16_t>(frame.size()));
    return frame;
}

std::string ReceiveLine(const Bytes& bytes)
{
    return " 收到数据：" + FormatHexText(bytes.data(), static_cast<std::uint32_t>(bytes.size())) + "\r\n";
}

// The pane's receive lines from `before` on, without their time stamps.
std::vector<std::string> ReceiveLinesFrom(TestWindow& ui, std::size_t before)
{
    std::vector<std::string> received;
    for (std::size_t i = before; i < ui.Lines().size(); ++i)
        if (ui.Lines()[i].find("收到数据") != std::string::npos)
            received.push_back(ui.Lines()[i].substr(8));
    return received;
}

// The receive lines from `before` on, once the pane shows `marker` received:
// a request written after everything else, so everything before it has been
// framed by then, however slow the machine.
std::vector<std::string> ReceivedUpTo(TestWindow& ui, std::size_t before, const Bytes& marker)
{
    const std::string markerLine = ReceiveLine(marker);
    std::vector<std::string> received;
    const bool seen = ui.PumpUntil([&] {
        received = ReceiveLinesFrom(ui, before);
        return !received.empty() && received.back() == markerLine;
    });
    EXPECT_TRUE(seen) << "the marker request was never received";
    if (seen)
        received.pop_back();
    return received;
}

// The chunks the framer hands on, each with when it was handed on (on the
// reader thread, as it ends), before the link has them.
struct Chunk {
    std::chrono::steady_clock::time_point ended;
    Bytes bytes;
};
std::mutex g_chunksMutex;
std::vector<Chunk> g_chunks;

template <PortReadCallback Link>
void NoteChunk(void* owner, const ReceivedChunk& chunk)
{
    {
        const std::lock_guard<std::mutex> lock(g_chunksMutex);
        g_chunks.push_back({std::chrono::steady_clock::now(), Bytes(chunk.data, chunk.data + chunk.count)});
    }
    Link(owner, chunk);
}

std::size_t ChunkedBytes()
{
    const std::lock_guard<std::mutex> lock(g_chunksMutex);
    std::size_t bytes = 0;
    for (const Chunk& c : g_chunks)
        bytes += c.bytes.size();
    return bytes;
}

std::vector<Chunk> TakeChunks()
{
    const std::lock_guard<std::mutex> lock(g_chunksMutex);
    return std::exchange(g_chunks, {});
}

// The writes and chunks in microseconds from the first write.
std::string Described(const PacedWrite& paced, const std::vector<Chunk>& chunks)
{
    const auto start = paced.spans.front().begun;
    const auto us = [&](std::chrono::steady_clock::time_point t) {
        return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(t - start).count());
    };
    std::string text = "writes (us):";
    for (const WriteSpan& w : paced.spans)
        text += " " + us(w.begun) + "-" + us(w.done);
    text += "; chunks:";
    for (const Chunk& c : chunks)
        text += " [" + FormatHexText(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())) + "] at " + us(c.ended);
    return text;
}

// Whether a request paced onto the line was framed as one chunk. Split, it
// is judged by what a stall explains: the framer ends a chunk only once the
// line has been silent long enough after the last byte it holds (a request's
// first bytes await their rest for the silence and the burst gap; the bytes
// after a split are no request's start and have the silence only). Then a
// stall of the writer, the pseudo-terminal or the reader (which this cannot
// tell apart) is the cause, and the request is not judged. A chunk ended
// sooner is the framer's fault.
enum class Framing { OneChunk, SplitByAStall, Wrong };

Framing Judge(const Bytes& request, const PacedWrite& paced, const std::vector<Chunk>& chunks,
              std::chrono::microseconds silence, std::chrono::microseconds burstGap)
{
    Bytes joined;
    for (const Chunk& c : chunks)
        joined.insert(joined.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(request, joined) << "the chunks are not the request's bytes";
    if (joined != request)
        return Framing::Wrong;
    if (chunks.size() == 1)
        return Framing::OneChunk;
    std::size_t held = 0;
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
        held += chunks[i].bytes.size();
        const auto waited = chunks[i].ended - paced.spans[held - 1].begun;
        const auto silentForGood = i == 0 ? silence + burstGap : silence;
        EXPECT_GE(waited, silentForGood) << "a chunk of " << chunks[i].bytes.size() << " bytes ended "
                                         << std::chrono::duration_cast<std::chrono::microseconds>(waited).count()
                                         << " us after its last byte was written; " << Described(paced, chunks);
        if (waited < silentForGood)
            return Framing::Wrong;
    }
    return Framing::SplitByAStall;
}

// A request whose bytes arrive at line speed, or in the bursts of a USB
// adapter's latency timer, is one chunk: one receive line and one reply, on
// both channels. Garbage is one chunk too.
TEST_F(ChannelLinkTest, RequestsAtLineSpeedAreOneChunkEach)
{
    struct Channel {
        PortReadCallback callback;
        Bytes request;
        int address;
    };
    const Channel channels[] = {{NoteChunk<ReadCallback232>, WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x10}), 0},
                                {NoteChunk<ReadCallback485>, WithCrc({0x05, 0x03, 0x00, 0x00, 0x00, 0x0E}), 5}};
    const Bytes marker = WithCrc({0x05, 0x04, 0x00, 0x00, 0x00, 0x01});
    const Bytes garbage = {0x0A, 0xFF, 0x00};
    constexpr int kTries = 10; // a request split by stalls is written again
    int stalled = 0, unjudged = 0;
    for (const Channel& ch : channels) {
        TestWindow ui;
        CChannelLink l;
        ui.Attach(l);
        ASSERT_EQ(1, l.OpenPort(3, ch.callback));
        for (auto spacing : {500us, 1040us, 3500us, 16000us}) {
            SCOPED_TRACE(spacing.count());
            Framing framing = Framing::SplitByAStall;
            for (int attempt = 0; attempt < kTries && framing == Framing::SplitByAStall; ++attempt) {
                const std::size_t before = ui.Lines().size(), messages = ui.Polls().size();
                const PacedWrite paced = pty.WritePaced(ch.request, spacing);
                // Framed once chunks hold every byte: a whole request ends at
                // its last byte, a piece by the silence after it.
                ASSERT_TRUE(ui.PumpUntil([&] { return ChunkedBytes() >= ch.request.size(); }));
                const std::vector<Chunk> chunks = TakeChunks();
                // Each chunk is a receive line and a reply asked for.
                ASSERT_TRUE(ui.PumpUntil([&] {
                    return ReceiveLinesFrom(ui, before).size() >= chunks.size() &&
                           ui.Polls().size() >= messages + chunks.size();
                }));
                framing = Judge(ch.request, paced, chunks, ReceiveFramer::SilenceFor(9600), ReceiveFramer::kDefaultBurstGap);
                if (framing == Framing::SplitByAStall) {
                    ++stalled;
                    continue;
                }
                ASSERT_EQ(Framing::OneChunk, framing);
                EXPECT_EQ(std::vector<std::string> {ReceiveLine(ch.request)}, ReceiveLinesFrom(ui, before));
                EXPECT_EQ(ch.address, ui.Polls()[messages].address);
            }
            unjudged += framing == Framing::SplitByAStall;
        }
        const std::size_t before = ui.Lines().size();
        pty.Write(ch.request);
        pty.Write(ch.request);
        pty.Write(garbage);
        // Garbage ends by silence: the marker goes after its line.
        ASSERT_TRUE(ui.PumpUntil([&] { return ReceiveLinesFrom(ui, before).size() == 3; }));
        pty.Write(marker);
        const auto received = ReceivedUpTo(ui, before, marker);
        EXPECT_EQ((std::vector<std::string> {ReceiveLine(ch.request), ReceiveLine(ch.request), ReceiveLine(garbage)}),
                  received);
        TakeChunks();
    }
    if (stalled > 0)
        std::printf("note: %d paced requests were split by stalls of the machine and written again; %d never "
                    "came through whole in %d tries and were not judged\n",
                    stalled, unjudged, kTries);
}

std::size_t EntriesIn(const char* folder)
{
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++n;
    }
    return n;
}

// Losses, reopens and an operator's Open in between leak neither threads nor
// descriptors, and a retry stops once the operator has opened a port.
TEST_F(ChannelLinkTest, LossesLeakNothing)
{
    ASSERT_EQ(1, link.OpenPort(3, ReadCallback232));
    const std::size_t fds = EntriesIn("/proc/self/fd"), threads = EntriesIn("/proc/self/task");
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        PtyPair line;
        MapComPort(4, line.slavePath());
        const std::size_t lines = window.Lines().size();
        ASSERT_EQ(1, link.OpenPort(4, ReadCallback232));
        line.CloseMaster();
        ASSERT_TRUE(window.PumpUntil([&] { return window.Lines().size() == lines + 2; }));
        EXPECT_EQ("串口4已断开\r\n", window.Lines().back());
        ASSERT_EQ(1, link.OpenPort(3, ReadCallback232)); // the operator's choice ends the retries
    }
    EXPECT_FALSE(window.PumpUntil([&] { return window.Lines().back() != kOpened3; }, 1500ms));
    EXPECT_EQ(fds, EntriesIn("/proc/self/fd"));
    EXPECT_EQ(threads, EntriesIn("/proc/self/task"));
}

// A retry asks whether the port opens on a worker before opening it: a probe
// that takes its time holds up neither the UI thread nor the operator's
// Open, its late answer for a generation gone by changes nothing, and a port
// the probe does not find is not opened.
TEST_F(ChannelLinkTest, RetriesAskOffTheUiThread)
{
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> answer {true};
    std::atomic<int> asked {0};
    link.SetPortProbe([&](int) {
        ++asked;
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return release; });
        return answer.load();
    });
    // Released on every way out, so a failed check ends the test instead of
    // leaving the probe waiting for the link's end to join it.
    const auto releaseProbe = [&] {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        released.notify_all();
    };
    struct Guard {
        std::function<void()> run;
        ~Guard() { run(); }
    } guard {releaseProbe};
    PtyPair com4;
    MapComPort(4, com4.slavePath());
    link.KeepTrying(4, ReadCallback232);
    ASSERT_TRUE(window.PumpUntil([&] { return asked == 1; })); // asked while this thread runs on
    ASSERT_EQ(1, link.OpenPort(3, ReadCallback232));
    releaseProbe();
    EXPECT_FALSE(window.PumpUntil([&] { return window.Lines().back() != kOpened3; }, 1500ms));
    EXPECT_EQ(3, link.m_pPort->m_nPort);

    link.ClosePort();
    answer = false; // not there: no open, only the next question
    link.KeepTrying(4, ReadCallback232);
    ASSERT_TRUE(window.PumpUntil([&] { return asked == 3; }));
    EXPECT_FALSE(link.m_pPort);
    answer = true;
    ASSERT_TRUE(window.PumpUntil([&] { return window.Lines().back() == "打开串口4成功\r\n"; }));
    EXPECT_EQ(4, link.m_pPort->m_nPort);
}

TEST(LogText, TimeStampAndHexText)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ("09:05:07", FormatTimeStamp(9 * 3600 + 5 * 60 + 7));
    EXPECT_EQ("23:59:59", FormatTimeStamp(86399));
    EXPECT_EQ("00:00:00", FormatTimeStamp(86400));
    const std::uint8_t bytes[3] = {0x00, 0x0A, 0xFF};
    EXPECT_EQ("00 0a ff ", FormatHexText(bytes, 3));
    EXPECT_EQ("", FormatHexText(bytes, 0));
}

} // namespace
