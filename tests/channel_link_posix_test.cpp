// The channel link where the test needs POSIX: line timing, the process's
// descriptors and threads, the time zone.
#include "responders/crc16_modbus.h"
#include "serial/log_text.h"
#include "tests/channel_link_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

Bytes WithCrc(Bytes frame)
{
    frame.resize(frame.size() + 2);
    StoreCrc16Modbus(frame.data(), static_cast<std::uint16_t>(frame.size()));
    return frame;
}

// Counts the reply messages of the next `quiet` of pumping.
std::size_t MessagesAfter(TestWindow& ui, std::size_t before, std::chrono::milliseconds quiet)
{
    ui.PumpUntil([] { return false; }, quiet);
    return ui.Messages().size() - before;
}

// A request whose bytes arrive at line speed, a few at a time, is one chunk:
// one receive line and one reply, on both channels.
TEST_F(ChannelLinkTest, RequestsAtLineSpeedAreOneChunkEach)
{
    struct Channel {
        PortReadCallback callback;
        Bytes request;
        std::intptr_t lParam;
    };
    const Channel channels[] = {{ReadCallback232, WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x10}), 0},
                                {ReadCallback485, WithCrc({0x05, 0x03, 0x00, 0x00, 0x00, 0x0E}), 5}};
    int tooSlow = 0;
    for (const Channel& ch : channels) {
        TestWindow ui;
        CChannelLink l;
        ui.Attach(l);
        ASSERT_EQ(1, l.OpenPort(3, ch.callback));
        for (auto spacing : {500us, 1040us, 1500us}) {
            SCOPED_TRACE(spacing.count());
            const std::size_t before = ui.Messages().size();
            const auto longest = pty.WritePaced(ch.request, spacing);
            const std::size_t replies = MessagesAfter(ui, before, 30ms);
            if (longest >= 3ms) {
                ++tooSlow; // the line itself fell silent: two chunks are right then
                continue;
            }
            EXPECT_EQ(1u, replies);
            EXPECT_EQ(ch.lParam, ui.Messages().back().lParam);
        }
        // Two requests 20 ms apart, and a chunk of garbage: one reply each.
        std::size_t before = ui.Messages().size();
        pty.Write(ch.request);
        ASSERT_TRUE(ui.PumpUntil([&] { return ui.Messages().size() == before + 1; }));
        std::this_thread::sleep_for(20ms); // the backend's pause between polls
        pty.Write(ch.request);
        EXPECT_EQ(2u, MessagesAfter(ui, before, 30ms));
        before = ui.Messages().size();
        pty.Write({0x0A, 0xFF, 0x00});
        EXPECT_EQ(1u, MessagesAfter(ui, before, 30ms));
        EXPECT_EQ(" 收到数据：0a ff 00 \r\n", Unstamped(ui.Lines().back()));
    }
    if (tooSlow > 0)
        std::printf("note: %d paced writes were slower than the line and not judged\n", tooSlow);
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
