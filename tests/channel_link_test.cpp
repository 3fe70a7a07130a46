#include "responders/crc16_modbus.h"
#include "serial/channel_link.h"
#include "serial/log_text.h"
#include "tests/support/test_window.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <thread>

namespace {

const std::string kOpened3 = "打开串口3成功\r\n";

// The link under test, with the test thread as its UI thread.
class ChannelLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MapComPort(3, pty.slavePath());
        link.SetLogPane(window.Pane());
        link.SetMainWindow(window.Window());
    }
    // The line without its time stamp, which must be there.
    static std::string Unstamped(const std::string& line)
    {
        EXPECT_TRUE(HasTimeStamp(line)) << line;
        return line.substr(8);
    }

    TempWorkDir dir;
    PtyPair pty;
    TestWindow window;
    CChannelLink link;
};

TEST_F(ChannelLinkTest, OpenAndFailureLines)
{
    EXPECT_EQ(1, link.OpenPort(3, ReadCallback232));
    EXPECT_EQ(1, link.OpenPort(3, ReadCallback232)); // the old port is freed first
    EXPECT_EQ(0, link.OpenPort(7, ReadCallback232));
    EXPECT_EQ(nullptr, link.m_pPort);
    const std::uint8_t frame[2] = {1, 2};
    EXPECT_EQ(0, link.Send(frame, 2));
    EXPECT_EQ(1, link.OpenPort(3, ReadCallback232));
    EXPECT_EQ(0, link.OpenPort(0, ReadCallback232)); // closes silently
    EXPECT_EQ(nullptr, link.m_pPort);
    EXPECT_EQ(0, link.ClosePort());
    const std::vector<std::string> expected = {kOpened3, kOpened3, "打开串口7失败\r\n", "串口未成功打开\r\n",
                                               kOpened3};
    EXPECT_EQ(expected, window.Lines());
    EXPECT_TRUE(ProbeSerialDevice(pty.slavePath()));
}

TEST_F(ChannelLinkTest, SendWritesAndLogsTheFrame)
{
    ASSERT_EQ(1, link.OpenPort(3, ReadCallback232));
    const Bytes frame = {0x01, 0x03, 0x00};
    EXPECT_EQ(1, link.Send(frame.data(), 3));
    EXPECT_EQ(frame, pty.Read(3));
    pty.CloseMaster();
    EXPECT_EQ(0, link.Send(frame.data(), 3));
    const auto lines = window.Lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(" 发送：01 03 00 \r\n", Unstamped(lines[1]));
    EXPECT_EQ("发送数据失败\r\n", lines[2]);
}

struct ReceiveCase {
    PortReadCallback callback;
    Bytes chunk;
    std::string hex;
    unsigned message;
    std::intptr_t lParam;
};

TEST_F(ChannelLinkTest, EachChunkIsLoggedThenAnswered)
{
    const ReceiveCase cases[] = {
        {ReadCallback232, {0x0A, 0xFF, 0x00}, "0a ff 00 ", WM_SEND_232, 0},
        {ReadCallback485, {0x05, 0x03}, "05 03 ", WM_SEND_485, 5},
        {ReadCallback485, {0xC8}, "c8 ", WM_SEND_485, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        TestWindow ui;
        CChannelLink l;
        l.SetLogPane(ui.Pane());
        l.SetMainWindow(ui.Window());
        ASSERT_EQ(1, l.OpenPort(3, c.callback));
        pty.Write(c.chunk);
        ASSERT_TRUE(ui.PumpUntil([&] { return !ui.Messages().empty(); }));
        const auto lines = ui.Lines();
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ(" 收到数据：" + c.hex + "\r\n", Unstamped(lines[1]));
        const auto messages = ui.Messages();
        ASSERT_EQ(1u, messages.size());
        EXPECT_EQ(c.message, messages[0].message);
        EXPECT_EQ(c.lParam, messages[0].lParam);
        EXPECT_EQ(2u, messages[0].linesBefore); // the line is in before the post
    }
}

TEST_F(ChannelLinkTest, ChunkLimitIsInclusive)
{
    const Bytes big(1025, 0x11);
    ReadCallback232(&link, big.data(), 1025);
    ReadCallback485(&link, big.data(), 1025);
    EXPECT_TRUE(window.Lines().empty());
    EXPECT_TRUE(window.Messages().empty());
    ReadCallback232(&link, big.data(), 1024);
    ReadCallback485(&link, big.data(), 1024);
    ASSERT_EQ(2u, window.Lines().size());
    std::string hex;
    for (int i = 0; i < 1024; ++i)
        hex += "11 ";
    EXPECT_EQ(" 收到数据：" + hex + "\r\n", Unstamped(window.Lines()[0]));
    ASSERT_EQ(2u, window.Messages().size());
    EXPECT_EQ(0x11, window.Messages()[1].lParam);
}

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
        l.SetLogPane(ui.Pane());
        l.SetMainWindow(ui.Window());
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

// The device goes away mid-run: the pane says so, the channel counts as
// closed, and it opens again by itself when the device is back.
TEST_F(ChannelLinkTest, LostPortIsReportedAndComesBack)
{
    const std::string device = dir.path() + "/com5";
    MapComPort(5, device);
    auto line = std::make_unique<PtyPair>();
    ASSERT_EQ(0, ::symlink(line->slavePath().c_str(), device.c_str()));
    ASSERT_EQ(1, link.OpenPort(5, ReadCallback232));

    line.reset(); // unplugged
    ::unlink(device.c_str());
    ASSERT_TRUE(window.PumpUntil([&] { return window.Lines().size() == 2; }));
    EXPECT_EQ("串口5已断开\r\n", window.Lines()[1]);
    EXPECT_EQ(nullptr, link.m_pPort);
    const std::uint8_t frame[1] = {1};
    EXPECT_EQ(0, link.Send(frame, 1));
    EXPECT_EQ("串口未成功打开\r\n", window.Lines()[2]);

    // At least one retry finds nothing; the device then comes back under its name.
    ASSERT_FALSE(window.PumpUntil([&] { return window.Lines().size() > 3; }, 1500ms));
    line = std::make_unique<PtyPair>();
    ASSERT_EQ(0, ::symlink(line->slavePath().c_str(), device.c_str()));
    ASSERT_TRUE(window.PumpUntil([&] { return window.Lines().size() == 4; }));
    EXPECT_EQ("打开串口5成功\r\n", window.Lines()[3]);
    line->Write({0x0A});
    ASSERT_TRUE(window.PumpUntil([&] { return window.Messages().size() == 1; }));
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

TEST_F(ChannelLinkTest, NoPaneNoWindowStillWorks)
{
    CChannelLink bare;
    ASSERT_EQ(1, bare.OpenPort(3, ReadCallback232));
    pty.Write({0x01});
    const Bytes frame = {0x09};
    EXPECT_EQ(1, bare.Send(frame.data(), 1));
    EXPECT_EQ(frame, pty.Read(1));
}

// Fails the test loudly instead of hanging when a step never returns.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : m_thread([this, limit] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_cv.wait_for(lock, limit, [this] { return m_disarmed; })) {
                  std::fprintf(stderr, "watchdog: deadlock\n");
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_disarmed = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_disarmed = false;
    std::thread m_thread;
};

struct SlowUi {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::function<void()>> held;

    static void Hold(void* owner, std::function<void()> task);
};
SlowUi* g_slowUi = nullptr;

void SlowUi::Hold(void*, std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(g_slowUi->mutex);
        g_slowUi->held.push_back(std::move(task));
    }
    g_slowUi->changed.notify_all();
}

TEST_F(ChannelLinkTest, CloseWhileReaderWaitsForTheUiDoesNotDeadlock)
{
    // A UI that holds the reader's line and does not get round to it while
    // it closes the port.
    SlowUi ui;
    g_slowUi = &ui;
    LogPane slow = window.Pane();
    slow.pfnRunOnUiThread = &SlowUi::Hold;
    link.SetLogPane(slow);
    ASSERT_EQ(1, link.OpenPort(3, ReadCallback232));
    pty.Write({0x01, 0x03});
    ASSERT_TRUE(WaitFor(ui.mutex, ui.changed, [&] { return !ui.held.empty(); }));
    {
        Watchdog watchdog(10s);
        EXPECT_EQ(1, link.ClosePort());
    }
    EXPECT_TRUE(ProbeSerialDevice(pty.slavePath()));
    ASSERT_EQ(1, link.OpenPort(3, ReadCallback232)); // a new port on the same link
    std::vector<std::function<void()>> late;
    {
        std::lock_guard<std::mutex> lock(ui.mutex);
        late.swap(ui.held);
    }
    for (auto& task : late)
        task(); // the UI gets round to the old line at last
    EXPECT_TRUE(window.Messages().empty()); // a chunk of a closed port asks for no reply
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
