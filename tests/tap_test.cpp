// The tap between two pseudo-terminal pairs: the test plays the backend on
// one and the device on the other, and reads back the recording as the
// event log wrote it.
#include "control/event_log.h"
#include "tap/tap.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_window.h"
#include "tests/support/with_crc.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// As the event log writes bytes.
std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

Bytes Read485(std::uint8_t address)
{
    return WithCrc({address, 0x03, 0x00, 0x00, 0x00, 0x02});
}

Bytes Reply485(std::uint8_t address)
{
    return WithCrc({address, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02});
}

class TapTest : public ::testing::Test {
protected:
    void SetUp() override { MapComPort(3, backendLine.slavePath()); }

    // The tap on `channel`: the backend side on COM 3, the device side on
    // `device` (the device line's own end unless given).
    void Start(Channel channel, std::chrono::milliseconds timeout, std::string device = {})
    {
        std::string error;
        log = EventLog::Open(recordPath, error);
        ASSERT_TRUE(log) << error;
        tap = std::make_unique<Tap>(channel, backend, device.empty() ? deviceLine.slavePath() : device, timeout,
                                    [this](const PollEvent& e) {
                                        log->Write(e, std::nullopt);
                                        {
                                            const std::lock_guard<std::mutex> lock(mutex);
                                            recordedAt.push_back(Clock::now());
                                        }
                                        recorded.notify_all();
                                    });
        window.Attach(backend);
        backend.SetPollAnswerer(tap.get());
        const PortReadCallback callback = channel == Channel::k485 ? &ReadCallback485 : &ReadCallback232;
        ASSERT_EQ(1, backend.OpenPort(3, callback));
        tap->Start(&devicePane, window);
    }

    // The device pane has said `said` `times` times (retries come about
    // once a second).
    bool DeviceSaid(const std::string& said, std::size_t times)
    {
        return window.PumpUntil([&] {
            const auto lines = devicePane.Lines();
            return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), said + "\r\n")) >= times;
        }, 10s);
    }

    bool WaitRecorded(std::size_t n)
    {
        return WaitFor(mutex, recorded, [&] { return recordedAt.size() >= n; });
    }
    std::size_t Recorded()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return recordedAt.size();
    }
    Clock::time_point RecordedAt(std::size_t i)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return recordedAt.at(i);
    }

    // Ends the run as the program does (backend side first) and reads the
    // recording back.
    std::vector<json> Finish()
    {
        backend.ClosePort();
        tap.reset();
        log.reset();
        std::vector<json> lines;
        std::ifstream in(recordPath);
        for (std::string line; std::getline(in, line);)
            lines.push_back(json::parse(line));
        return lines;
    }

    TempWorkDir dir;
    TestLine backendLine, deviceLine;
    TestWindow window, devicePane;
    CChannelLink backend;
    const std::string recordPath = dir.path() + "/record.jsonl";
    std::unique_ptr<EventLog> log;
    std::unique_ptr<Tap> tap;
    std::mutex mutex;
    std::condition_variable recorded;
    std::vector<Clock::time_point> recordedAt; // under mutex: when each line was recorded
};

double Ms(std::chrono::milliseconds d)
{
    return static_cast<double>(d.count());
}

// "mono" is written to the millisecond, in seconds.
constexpr double kMonoMs = 1;

// The times of a line that the device answered: never before the request
// went out, in the order the wire had them.
void ExpectReplyTimes(const json& line)
{
    const double requestEnd = line["mono"].get<double>() * 1000;
    EXPECT_GE(line["forwarded_ms"].get<double>(), requestEnd - kMonoMs);
    EXPECT_GE(line["first_ms"].get<double>(), line["forwarded_ms"].get<double>());
    EXPECT_GE(line["last_ms"].get<double>(), line["first_ms"].get<double>());
    EXPECT_NEAR(line["reply_ms"].get<double>(), line["last_ms"].get<double>() - requestEnd, kMonoMs);
}

// Whatever the device does, the backend hears exactly that, the device
// hears exactly the request, and each exchange is one line in order. A time-out
// far beyond the test closes each exchange by the next request, the last
// one by the end.
TEST_F(TapTest, EachExchangeGoesThroughUnchangedAndIsRecordedInOrder)
{
    Bytes badCrc = Reply485(5);
    badCrc.back() ^= 0xFF;
    const Bytes twoChunks = Reply485(9), whole6 = Reply485(6);
    const auto gap = 30ms; // many times the 3.6 ms silence that ends a chunk at 9600 baud
    const struct {
        const char* name;
        std::uint8_t address;
        std::vector<Bytes> chunks; // none: no reply
        const char* outcome;
        const char* defect; // null: none
    } cases[] = {
        {"a good reply", 5, {Reply485(5)}, "answered", nullptr},
        {"a bad CRC", 5, {badCrc}, "answered", "bad-crc"},
        {"a short reply", 6, {Bytes(whole6.begin(), whole6.begin() + 5)}, "answered", "short"},
        {"no reply", 7, {}, "no-reply", "no-reply"},
        {"a reply in two chunks with a gap", 9, {Bytes(twoChunks.begin(), twoChunks.begin() + 4),
                                                 Bytes(twoChunks.begin() + 4, twoChunks.end())}, "answered", nullptr},
        {"the last, closed by the end", 5, {Reply485(5)}, "answered", nullptr},
    };
    Start(Channel::k485, Tap::kMaxTimeout);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const Bytes request = Read485(c.address);
        backendLine.Write(request);
        EXPECT_EQ(request, deviceLine.Read(request.size()));
        for (std::size_t k = 0; k < c.chunks.size(); ++k) {
            if (k > 0)
                std::this_thread::sleep_for(gap); // the device's pause on the line, not a wait for the tap
            deviceLine.Write(c.chunks[k]);
        }
        const Bytes reply = Join(c.chunks);
        if (!reply.empty()) {
            EXPECT_EQ(reply, backendLine.Read(reply.size()));
        }
        // The exchange before this one was closed by this request.
        EXPECT_TRUE(WaitRecorded(i)) << Recorded();
    }
    EXPECT_EQ(std::size(cases) - 1, Recorded()); // the last is open until the end
    const std::vector<json> lines = Finish();
    ASSERT_EQ(std::size(cases), lines.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const json& line = lines[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ("485", line["channel"]);
        EXPECT_EQ(i + 1, line["poll"].get<std::size_t>());
        EXPECT_EQ(Hex(Read485(c.address)), line["received"]);
        EXPECT_EQ(c.address, line["address"]);
        EXPECT_EQ(c.outcome, line["outcome"]);
        EXPECT_EQ(c.defect ? json(c.defect) : json(nullptr), line["defect"]);
        EXPECT_TRUE(line["fault"].is_null());
        EXPECT_TRUE(line["due_ms"].is_null());
        EXPECT_EQ(i > 0, line["silence_ms"].is_number());
        if (c.chunks.empty()) {
            EXPECT_TRUE(line["sent"].is_null());
            EXPECT_TRUE(line["first_ms"].is_null() && line["last_ms"].is_null() && line["reply_ms"].is_null());
        } else {
            EXPECT_EQ(Hex(Join(c.chunks)), line["sent"]);
            ExpectReplyTimes(line);
        }
        if (c.chunks.size() > 1) { // the chunks' gap is between the first and the last byte
            EXPECT_GE(line["last_ms"].get<double>() - line["first_ms"].get<double>(), Ms(gap));
        }
    }
}

// On the 232 line: an exchange the device leaves unanswered is closed by its
// time-out, not before; bytes the device sends after it reach the backend
// and are a line of their own.
TEST_F(TapTest, TimeOutClosesAnExchangeAndLateBytesAreUnsolicited)
{
    const auto timeout = 200ms;
    const Bytes request = WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x02});
    const Bytes late = WithCrc({0x01, 0x03, 0x04, 0x00, 0x07, 0x00, 0x08});
    Start(Channel::k232, timeout);
    const Clock::time_point sent = Clock::now();
    backendLine.Write(request);
    EXPECT_EQ(request, deviceLine.Read(request.size()));
    ASSERT_TRUE(WaitRecorded(1));
    EXPECT_GE(RecordedAt(0) - sent, timeout);
    deviceLine.Write(late);
    EXPECT_EQ(late, backendLine.Read(late.size()));
    ASSERT_TRUE(WaitRecorded(2));
    const std::vector<json> lines = Finish();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("no-reply", lines[0]["outcome"]);
    EXPECT_TRUE(lines[0]["address"].is_null());
    EXPECT_TRUE(lines[0]["sent"].is_null());
    EXPECT_GE(lines[0]["forwarded_ms"].get<double>(), lines[0]["mono"].get<double>() * 1000 - kMonoMs);
    const json& unsolicited = lines[1];
    EXPECT_EQ("unsolicited", unsolicited["outcome"]);
    EXPECT_EQ(0, unsolicited["poll"]);
    EXPECT_TRUE(unsolicited["received"].is_null());
    EXPECT_TRUE(unsolicited["defect"].is_null());
    EXPECT_EQ(Hex(late), unsolicited["sent"]);
    EXPECT_GE(unsolicited["last_ms"].get<double>(),
              lines[0]["forwarded_ms"].get<double>() + Ms(timeout));
    EXPECT_GE(unsolicited["last_ms"].get<double>(), unsolicited["first_ms"].get<double>());
}

// A device that is not there at start, or goes away: a request meanwhile
// is recorded as not forwarded; the device is retried until it comes, and
// then answers.
TEST_F(TapTest, AMissingOrLostDeviceIsRetriedUntilItComes)
{
    const std::string link = dir.path() + "/device";
    const auto answeredThrough = [&](TestLine& device) {
        const Bytes request = Read485(5);
        backendLine.Write(request);
        EXPECT_EQ(request, device.Read(request.size()));
        device.Write(Reply485(5));
        EXPECT_EQ(Reply485(5), backendLine.Read(Reply485(5).size()));
    };
    Start(Channel::k485, 100ms, link);
    backendLine.Write(Read485(5));
    ASSERT_TRUE(WaitRecorded(1));
    std::filesystem::create_symlink(deviceLine.slavePath(), link);
    ASSERT_TRUE(DeviceSaid("打开串口" + link + "成功", 1));
    answeredThrough(deviceLine);
    ASSERT_TRUE(WaitRecorded(2));

    deviceLine.CloseMaster(); // the device goes away
    ASSERT_TRUE(DeviceSaid("串口" + link + "已断开", 1));
    backendLine.Write(Read485(5));
    ASSERT_TRUE(WaitRecorded(3));
    TestLine another;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(another.slavePath(), link);
    ASSERT_TRUE(DeviceSaid("打开串口" + link + "成功", 2));
    answeredThrough(another);

    const std::vector<json> lines = Finish();
    ASSERT_EQ(4u, lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i + 1, lines[i]["poll"].get<std::size_t>());
        if (i % 2 == 0) {
            EXPECT_EQ("send-failed", lines[i]["outcome"]);
            EXPECT_TRUE(lines[i]["forwarded_ms"].is_null());
        } else {
            EXPECT_EQ("answered", lines[i]["outcome"]);
            ExpectReplyTimes(lines[i]);
        }
    }
}

// Requests keep coming while the device is missing, opens, goes and opens
// again: each one is forwarded to a whole port or to none (the link opens
// and closes its port apart from the backend's reader, which forwards), and
// each is recorded once.
TEST_F(TapTest, RequestsWhileTheDeviceComesAndGoesAreEachRecorded)
{
    const std::string link = dir.path() + "/device";
    Start(Channel::k485, 10ms, link);
    std::atomic<bool> flooding {true};
    std::atomic<std::size_t> sent {0};
    std::thread backendSide([&] {
        // A backend polling every 2 ms; the device's buffer takes them all unread.
        for (auto next = Clock::now(); flooding && sent < 450; next += 2ms) {
            backendLine.Write(Read485(5));
            ++sent;
            std::this_thread::sleep_until(next); // the backend's pace, not a wait for the tap
        }
    });
    std::filesystem::create_symlink(deviceLine.slavePath(), link);
    const bool opened = DeviceSaid("打开串口" + link + "成功", 1);
    deviceLine.CloseMaster();
    const bool lost = DeviceSaid("串口" + link + "已断开", 1);
    TestLine another;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(another.slavePath(), link);
    const bool reopened = DeviceSaid("打开串口" + link + "成功", 2);
    flooding = false;
    backendSide.join();
    EXPECT_TRUE(opened && lost && reopened);
    const std::vector<json> lines = Finish();
    ASSERT_EQ(sent.load(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(i + 1, lines[i]["poll"].get<std::size_t>());
        const std::string outcome = lines[i]["outcome"];
        EXPECT_TRUE(outcome == "send-failed" || outcome == "no-reply") << lines[i];
    }
}

} // namespace
