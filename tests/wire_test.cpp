// What the backend sees on its line: a built program (PALISOR_EXE) answers
// random valid read requests on two virtual ports, exactly once each, whether
// a request comes in one write, byte by byte at line speed, or in the two
// bursts a USB adapter's latency timer makes of it. Every reply is checked
// byte for byte against the reference rules; a 485 address no device has
// gets nothing, and a stray or doubled reply shows as a wrong next reply.
#include "tests/support/pty_pair.h"
#include "tests/support/responder_rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace {

enum class Delivery { Whole, Paced, UsbBursts };

const char* Name(Delivery d)
{
    return d == Delivery::Whole ? "whole" : d == Delivery::Paced ? "byte-paced" : "16 ms bursts";
}

// A backend's read request: any unit, function 03 or 04, start and count.
Bytes RandomRead(std::mt19937& random, std::uint8_t unit)
{
    const auto byte = [&](int lo, int hi) { return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(lo, hi)(random)); };
    return RefWithCrc({unit, byte(3, 4), byte(0, 255), byte(0, 255), 0x00, byte(1, 125)});
}

std::string Hex(const Bytes& bytes)
{
    std::string text;
    char two[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x ", b);
        text += two;
    }
    return text;
}

bool IsTerminal(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

struct ChannelRun {
    PtyPair& line;
    std::function<std::optional<Bytes>(std::mt19937&, Bytes&)> next; // request out, expected reply back
    long judged = 0, notJudged = 0;
    std::string failure;
};

// Writes `request` as `delivery` says. False when the machine paused so long
// between bytes that the line itself fell silent for good: then two chunks
// would be right, and the poll is not judged.
bool Deliver(PtyPair& line, const Bytes& request, Delivery delivery, std::mt19937& random)
{
    using std::chrono::microseconds;
    const auto silentForGood = microseconds(3645) + std::chrono::milliseconds(50);
    switch (delivery) {
    case Delivery::Whole:
        line.Write(request);
        return true;
    case Delivery::Paced:
        return line.WritePaced(request, microseconds(1042)).LongestGap() < silentForGood;
    case Delivery::UsbBursts: {
        const auto cut = static_cast<long>(std::uniform_int_distribution<std::size_t>(1, request.size() - 1)(random));
        const auto start = std::chrono::steady_clock::now();
        line.Write(Bytes(request.begin(), request.begin() + cut));
        std::this_thread::sleep_until(start + std::chrono::milliseconds(16)); // the adapter's latency timer
        line.Write(Bytes(request.begin() + cut, request.end()));
        return std::chrono::steady_clock::now() - start < silentForGood;
    }
    }
    return false;
}

void PollMany(ChannelRun& run, Delivery delivery, int polls, unsigned seed)
{
    std::mt19937 random(seed);
    for (int i = 0; i < polls && run.failure.empty() && run.notJudged == 0; ++i) {
        Bytes request;
        const std::optional<Bytes> expected = run.next(random, request);
        if (!Deliver(run.line, request, delivery, random)) {
            ++run.notJudged;
            return; // what follows cannot be told apart: this line is judged no further
        }
        if (!expected)
            continue; // nothing to read: a stray reply shows in the next one
        const Bytes got = run.line.Read(expected->size());
        if (got != *expected)
            run.failure = std::string(Name(delivery)) + " poll " + std::to_string(i) + " (seed " + std::to_string(seed)
                        + "): request " + Hex(request) + " wanted " + Hex(*expected) + " got " + Hex(got);
        ++run.judged;
    }
}

class Wire : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* exe = std::getenv("PALISOR_EXE");
        if (!exe)
            GTEST_SKIP() << "PALISOR_EXE names no program";
        rig = std::make_unique<ResponderRig>(exe);
        rig->UseVirtualPorts();
        rig->WriteConnIni();
        program = rig->Start();
        ASSERT_TRUE(PollUntil([&] { return IsTerminal(rig->VirtualLink232()) && IsTerminal(rig->VirtualLink485()); }, 20s))
            << rig->ErrorLog();
        line232 = PtyPair::OpenBackendEnd(rig->VirtualLink232());
        line485 = PtyPair::OpenBackendEnd(rig->VirtualLink485());
    }

    std::unique_ptr<ResponderRig> rig;
    std::unique_ptr<ChildProcess> program;
    std::unique_ptr<PtyPair> line232, line485;
};

int PollsFromEnvironment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : fallback;
}

TEST_F(Wire, EveryRequestGetsExactlyOneReply)
{
    const ExpectedReplies& want = rig->expected();
    ChannelRun run232 {*line232, [&](std::mt19937& r, Bytes& request) -> std::optional<Bytes> {
                           request = RandomRead(r, static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 247)(r)));
                           return want.reply232;
                       }, 0, 0, {}};
    // Three polls in four to a device, one to an address no device has.
    ChannelRun run485 {*line485, [&](std::mt19937& r, Bytes& request) -> std::optional<Bytes> {
                           const auto& from = std::uniform_int_distribution<int>(0, 3)(r) == 0 ? want.silent485 : want.answered485;
                           const std::uint8_t unit = from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(r)];
                           request = RandomRead(r, unit);
                           return want.reply485[unit];
                       }, 0, 0, {}};
    const int polls = PollsFromEnvironment("WIRE_POLLS", 1000);
    const struct {
        Delivery delivery;
        int polls;
    } runs[] = {{Delivery::Whole, polls}, {Delivery::Paced, polls}, {Delivery::UsbBursts, polls}};
    unsigned seed = 1;
    for (const auto& r : runs) {
        SCOPED_TRACE(Name(r.delivery));
        std::thread t485([&, s = seed] { PollMany(run485, r.delivery, r.polls, s + 100); });
        PollMany(run232, r.delivery, r.polls, seed);
        t485.join();
        ++seed;
        EXPECT_EQ("", run232.failure) << "232";
        EXPECT_EQ("", run485.failure) << "485";
    }
    // A last answered poll on each line: nothing unasked waits before it.
    std::mt19937 random(0);
    for (ChannelRun* run : {&run232, &run485}) {
        if (run->notJudged > 0)
            continue;
        Bytes request;
        std::optional<Bytes> expected;
        while (!(expected = run->next(random, request))) {
        }
        run->line.Write(request);
        EXPECT_EQ(*expected, run->line.Read(expected->size()));
    }
    // The 232 replies are all alike, so a doubled one would only show as
    // bytes left over once every poll has been read.
    if (run232.notJudged == 0) {
        EXPECT_TRUE(line232->Silent(300ms)) << "an unasked reply on the 232 line";
    }
    if (run485.notJudged == 0) {
        EXPECT_TRUE(line485->Silent(0ms)) << "an unasked reply on the 485 line";
    }
    EXPECT_TRUE(program->Running()) << rig->ErrorLog();
    std::printf("judged: 232 %ld, 485 %ld polls; not judged (the machine paused past the line's silence): %ld\n",
                run232.judged, run485.judged, run232.notJudged + run485.notJudged);
}

} // namespace
