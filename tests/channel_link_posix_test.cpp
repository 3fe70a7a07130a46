// The channel link where the test needs POSIX: line timing, the process's
// descriptors and threads, the time zone.
#include "responders/crc16_modbus.h"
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

// A request whose bytes arrive at line speed, or in the bursts of a USB
// adapter's latency timer, is one chunk: one receive line and one reply, on
// both channels. Garbage is one chunk too.
TEST_F(ChannelLinkTest, RequestsAtLineSpeedAreOneChunkEach)
{
    struct Channel {
        PortReadCallback callback;
        Bytes request;
        std::intptr_t lParam;
    };
    const Channel channels[] = {{ReadCallback232, WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x10}), 0},
                                {ReadCallback485, WithCrc({0x05, 0x03, 0x00, 0x00, 0x00, 0x0E}), 5}};
    const Bytes marker = WithCrc({0x05, 0x04, 0x00, 0x00, 0x00, 0x01});
    const Bytes garbage = {0x0A, 0xFF, 0x00};
    int tooSlow = 0;
    for (const Channel& ch : channels) {
        TestWindow ui;
        CChannelLink l;
        ui.Attach(l);
        ASSERT_EQ(1, l.OpenPort(3, ch.callback));
        for (auto spacing : {500us, 1040us, 3500us, 16000us}) {
            SCOPED_TRACE(spacing.count());
            const std::size_t before = ui.Lines().size(), messages = ui.Messages().size();
            const auto longest = pty.WritePaced(ch.request, spacing);
            pty.Write(marker);
            const auto received = ReceivedUpTo(ui, before, marker);
            if (longest >= ReceiveFramer::SilenceFor(9600) + ReceiveFramer::kDefaultBurstGap) {
                ++tooSlow; // the line itself fell silent for good: two chunks are right then
                continue;
            }
            EXPECT_EQ(std::vector<std::string> {ReceiveLine(ch.request)}, received);
            ASSERT_TRUE(ui.PumpUntil([&] { return ui.Messages().size() >= messages + 2; }));
            EXPECT_EQ(ch.lParam, ui.Messages()[messages].lParam);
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
    PtyPair com4;
    MapComPort(4, com4.slavePath());
    link.KeepTrying(4, ReadCallback232);
    ASSERT_TRUE(window.PumpUntil([&] { return asked == 1; })); // asked while this thread runs on
    ASSERT_EQ(1, link.OpenPort(3, ReadCallback232));
    {
        const std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();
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
