// The window-free program's log queue: a sink that blocks (a full pipe, a
// terminal on hold) never makes a caller wait, and what it cost is said.
#include "headless/log_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// A sink that takes text only while its gate is open, as a reader that
// stops and starts again.
struct GatedSink : TextSink {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool open = true;
        bool writing = false; // a write is waiting at the closed gate
        std::string text;
    };
    explicit GatedSink(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    bool Write(const std::string& t) override
    {
        std::unique_lock<std::mutex> lock(shared->m);
        shared->writing = true;
        shared->cv.notify_all();
        shared->cv.wait(lock, [&] { return shared->open; });
        shared->writing = false;
        shared->text += t;
        shared->cv.notify_all();
        return true;
    }
    std::shared_ptr<Shared> shared;
};

struct LogQueueTest : ::testing::Test {
    std::shared_ptr<GatedSink::Shared> sink = std::make_shared<GatedSink::Shared>();

    void SetGate(bool open)
    {
        std::lock_guard<std::mutex> lock(sink->m);
        sink->open = open;
        sink->cv.notify_all();
    }
    // True once the sink holds `expected` (or the writer waits at the gate).
    bool WaitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> lock(sink->m);
        return sink->cv.wait_for(lock, 10s, done);
    }
    std::string Written()
    {
        std::lock_guard<std::mutex> lock(sink->m);
        return sink->text;
    }
};

// Lines of one length, so that the capacity is a count of them.
std::string Line(int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "232 line %06d\n", n);
    return text;
}

TEST_F(LogQueueTest, LinesReachTheSinkInOrder)
{
    LogQueue queue(std::make_unique<GatedSink>(sink));
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        queue.Push(Line(i));
        expected += Line(i);
    }
    EXPECT_TRUE(WaitFor([&] { return sink->text == expected; })) << Written().size() << " bytes written";
}

TEST_F(LogQueueTest, ABlockedSinkCostsLinesNotWaitsAndTheGapIsSaidOnce)
{
    const std::size_t capacity = Line(0).size() * 10;
    LogQueue queue(std::make_unique<GatedSink>(sink), capacity);
    SetGate(false);
    queue.Push(Line(0)); // taken by the writer, which then waits at the gate
    ASSERT_TRUE(WaitFor([&] { return sink->writing; }));
    for (int i = 1; i <= 100; ++i) // never waits: 10 queue, 90 go
        queue.Push(Line(i));
    SetGate(true);
    std::string expected = Line(0);
    for (int i = 1; i <= 10; ++i)
        expected += Line(i);
    expected += LogQueue::GapLine(90);
    ASSERT_TRUE(WaitFor([&] { return sink->text == expected; })) << Written();
    // Room again: lines flow as before, and the gap is not said twice.
    queue.Push(Line(101));
    expected += Line(101);
    EXPECT_TRUE(WaitFor([&] { return sink->text == expected; })) << Written();
}

// A reply's lines are held until the reply is out; the release must wake
// the writer every time, or they wait for some later line.
TEST_F(LogQueueTest, HeldLinesAreWrittenAtTheRelease)
{
    LogQueue queue(std::make_unique<GatedSink>(sink));
    std::string expected;
    for (int reply = 0; reply < 3; ++reply) {
        queue.Hold();
        queue.Push(Line(2 * reply));
        queue.Push(Line(2 * reply + 1));
        queue.Release();
        expected += Line(2 * reply) + Line(2 * reply + 1);
        ASSERT_TRUE(WaitFor([&] { return sink->text == expected; })) << Written();
    }
}

TEST_F(LogQueueTest, EndsWhileTheSinkNeverTakesAnything)
{
    {
        LogQueue queue(std::make_unique<GatedSink>(sink), 1024, 50ms);
        SetGate(false);
        queue.Push(Line(0));
        ASSERT_TRUE(WaitFor([&] { return sink->writing; }));
        queue.Push(Line(1));
    } // returns although the writer is stuck in the sink
    SetGate(true); // the writer, left behind, finishes on its own
    EXPECT_TRUE(WaitFor([&] { return !sink->writing; }));
}

} // namespace
