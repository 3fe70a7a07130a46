// The channel link on a real line, on every system.
#include "serial/log_text.h"
#include "tests/channel_link_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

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
    PollAnswerer::Line line;
    int address;
};

TEST_F(ChannelLinkTest, EachChunkIsLoggedThenAnswered)
{
    const ReceiveCase cases[] = {
        {ReadCallback232, {0x0A, 0xFF, 0x00}, "0a ff 00 ", PollAnswerer::Line::k232, 0},
        {ReadCallback485, {0x05, 0x03}, "05 03 ", PollAnswerer::Line::k485, 5},
        {ReadCallback485, {0xC8}, "c8 ", PollAnswerer::Line::k485, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        TestWindow ui;
        CChannelLink l;
        ui.Attach(l);
        ASSERT_EQ(1, l.OpenPort(3, c.callback));
        pty.Write(c.chunk);
        ASSERT_TRUE(ui.PumpUntil([&] { return !ui.Polls().empty(); }));
        const auto lines = ui.Lines();
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ(" 收到数据：" + c.hex + "\r\n", Unstamped(lines[1]));
        const auto messages = ui.Polls();
        ASSERT_EQ(1u, messages.size());
        EXPECT_EQ(c.line, messages[0].line);
        EXPECT_EQ(c.address, messages[0].address);
        EXPECT_EQ(2u, messages[0].linesBefore); // the line is in before the post
    }
}

TEST_F(ChannelLinkTest, ChunkLimitIsInclusive)
{
    const Bytes big(1025, 0x11);
    ReadCallback232(&link, ChunkOf(big.data(), 1025));
    ReadCallback485(&link, ChunkOf(big.data(), 1025));
    EXPECT_TRUE(window.Lines().empty());
    EXPECT_TRUE(window.Polls().empty());
    ReadCallback232(&link, ChunkOf(big.data(), 1024));
    ReadCallback485(&link, ChunkOf(big.data(), 1024));
    ASSERT_EQ(2u, window.Lines().size());
    std::string hex;
    for (int i = 0; i < 1024; ++i)
        hex += "11 ";
    EXPECT_EQ(" 收到数据：" + hex + "\r\n", Unstamped(window.Lines()[0]));
    ASSERT_EQ(2u, window.Polls().size());
    EXPECT_EQ(0x11, window.Polls()[1].address);
}

// The device goes away mid-run: the pane says so, the channel counts as
// closed, and it opens again by itself when the device is back (conn.ini's
// "Ports" section is read at every open).
TEST_F(ChannelLinkTest, LostPortIsReportedAndComesBack)
{
    auto line = std::make_unique<TestLine>();
    MapComPort(5, line->slavePath());
    ASSERT_EQ(1, link.OpenPort(5, ReadCallback232));

    // Unplugged: the line hangs up and its device is gone (the map names none:
    // a freed pty number may serve another program's pty at once).
    line.reset();
    MapComPort(5, "");
    ASSERT_TRUE(window.PumpUntil([&] { return window.Lines().size() == 2; }));
    EXPECT_EQ("串口5已断开\r\n", window.Lines()[1]);
    EXPECT_EQ(nullptr, link.m_pPort);
    const std::uint8_t frame[1] = {1};
    EXPECT_EQ(0, link.Send(frame, 1));
    EXPECT_EQ("串口未成功打开\r\n", window.Lines()[2]);

    // At least one retry finds nothing; the device then comes back as COM5.
    ASSERT_FALSE(window.PumpUntil([&] { return window.Lines().size() > 3; }, 1500ms));
    line = std::make_unique<TestLine>();
    MapComPort(5, line->slavePath());
    ASSERT_TRUE(window.PumpUntil([&] { return window.Lines().size() == 4; }));
    EXPECT_EQ("打开串口5成功\r\n", window.Lines()[3]);
    line->Write({0x0A});
    ASSERT_TRUE(window.PumpUntil([&] { return window.Polls().size() == 1; }));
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

// A UI thread that never gets round to its tasks.
struct StuckUi : UiRunner {
    std::vector<std::function<void()>> held;
    void Post(std::function<void()> task) override { held.push_back(std::move(task)); }
    void PostLater(int, std::function<void()> task) override { held.push_back(std::move(task)); }
};

TEST_F(ChannelLinkTest, AStuckUiHoldsUpNeitherTheReplyNorTheClose)
{
    StuckUi stuck;
    link.SetUiRunner(&stuck);
    ASSERT_EQ(1, link.OpenPort(3, ReadCallback232));
    pty.Write({0x01, 0x03});
    // Logged and asked for on the reader thread, the UI not involved.
    ASSERT_TRUE(window.PumpUntil([&] { return window.Polls().size() == 1; }));
    EXPECT_EQ(2u, window.Polls()[0].linesBefore);
    {
        Watchdog watchdog(10s);
        EXPECT_EQ(1, link.ClosePort());
    }
    EXPECT_TRUE(ProbeSerialDevice(pty.slavePath()));
    ASSERT_EQ(1, link.OpenPort(3, ReadCallback232)); // a new port on the same link
    for (auto& task : stuck.held)
        task(); // the UI gets round to whatever it held at last
    EXPECT_EQ(1u, window.Polls().size());
}

} // namespace
