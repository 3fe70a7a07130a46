// The event log's file as users give it: a FIFO nobody reads yet, a reader
// that comes and goes, a disk that fills up. No poll may wait for it, the
// file holds whole lines only, and each spell of losses is said once.
#include "control/event_log.h"
#include "tests/support/responder_rig.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

PollEvent APoll(unsigned long n)
{
    PollEvent e;
    e.channel = Channel::k485;
    e.poll = {n, n};
    e.address = 5;
    e.received = {0x05, 0x03, 0x00, 0x00, 0x00, 0x0E, 0xC4, 0x4A};
    e.sent.emplace(33, 0xAB);
    e.outcome = PollEvent::Outcome::Answered;
    e.requestEnd = e.replyEnd = PollEvent::Clock::now();
    return e;
}

// Every line is an event line from its first byte to its last.
void ExpectWholeLines(const std::string& text)
{
    ASSERT_TRUE(text.empty() || text.back() == '\n') << text.substr(text.size() > 200 ? text.size() - 200 : 0);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_EQ(0u, line.find("{\"time\":\"")) << line;
        ASSERT_GT(line.size(), 16u);
        const std::string end = ",\"forwarded_ms\":null,\"replay\":null}";
        ASSERT_EQ(end, line.substr(line.size() - end.size())) << line;
    }
}

struct Sayings {
    std::mutex mutex;
    std::vector<std::string> said;
    EventLog::Say Hear()
    {
        return [this](const std::string& s) {
            std::lock_guard<std::mutex> lock(mutex);
            said.push_back(s);
        };
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return said.size();
    }
};

std::string ReadAvailable(int fd)
{
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// A FIFO with no reader: the open waited for one and then every poll waited
// once 64 KB were queued. Now the polls go on, what does not fit is dropped,
// a reader that comes later reads whole lines, and one that goes away ends
// nothing.
TEST(EventLog, AFifoNobodyReadsHoldsNoPollAndDropsWholeLines)
{
    TempWorkDir dir;
    const std::string fifo = dir.path() + "/events";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    Sayings sayings;
    std::string error;
    auto log = EventLog::Open(fifo, error, sayings.Hear());
    ASSERT_TRUE(log) << error;
    const unsigned long lines = 3 * EventLog::kMaxQueuedBytes / 200;
    for (unsigned long i = 1; i <= lines; ++i)
        log->Write(APoll(i), std::nullopt);
    EXPECT_GT(log->Dropped(), 0u);
    ASSERT_TRUE(PollUntil([&] { return sayings.Count() == 1; }, 10s));

    // A reader comes, reads a while and goes; then another.
    std::string read;
    for (int reader = 0; reader < 2; ++reader) {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_LE(0, fd);
        const auto before = read.size();
        ASSERT_TRUE(PollUntil([&] { return (read += ReadAvailable(fd)).size() > before + 100000; }, 10s));
        ::close(fd);
        for (unsigned long i = 1; i <= 1000; ++i)
            log->Write(APoll(lines + i), std::nullopt);
    }
    // The pipe kept what the first reader left for the second: one stream
    // of whole lines, up to the last one still on its way.
    ExpectWholeLines(read.substr(0, read.rfind('\n') + 1));
    log.reset(); // returns although the pipe is full and nobody reads
    EXPECT_EQ(1u, sayings.Count()) << "one spell of drops, said once";
}

// A full disk (here a file size limit, which fails a write the same way)
// takes part of a line: the part is cut off again, the loss is said once,
// and once there is room the lines go on, whole.
TEST(EventLog, AFullDiskLeavesWholeLinesAndTheLogGoesOn)
{
    TempWorkDir dir;
    const std::string path = dir.path() + "/events.jsonl";
    Sayings sayings;
    std::string error;
    auto log = EventLog::Open(path, error, sayings.Hear());
    ASSERT_TRUE(log) << error;
    rlimit old {};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old));
    rlimit small = old;
    small.rlim_cur = 5000;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    for (unsigned long i = 1; i <= 100; ++i)
        log->Write(APoll(i), std::nullopt);
    const auto full = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Every line written or dropped before the limit goes again.
    const bool done = PollUntil(
        [&] {
            const std::string text = full();
            return std::count(text.begin(), text.end(), '\n') + static_cast<long>(log->Dropped()) == 100;
        },
        10s);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(done) << log->Dropped();
    EXPECT_GE(log->Dropped(), 80u);
    const std::string atLimit = full();
    EXPECT_LE(atLimit.size(), 5000u);
    ExpectWholeLines(atLimit);
    ASSERT_EQ(1u, sayings.Count());
    EXPECT_NE(std::string::npos, sayings.said[0].find("cannot write the event log"));

    for (unsigned long i = 101; i <= 110; ++i)
        log->Write(APoll(i), std::nullopt);
    ASSERT_TRUE(PollUntil([&] { return full().size() > atLimit.size() + 9 * 250; }, 10s));
    log.reset();
    ExpectWholeLines(full());
    EXPECT_NE(std::string::npos, full().find("\"poll\":110,"));
}

} // namespace
