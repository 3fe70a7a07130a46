#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

// What every test line shares: its bytes and how long a test waits for them.
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
constexpr auto kDeadline = 5s;

// When one byte's write began and when it returned: the byte reached the
// line in between.
struct WriteSpan {
    std::chrono::steady_clock::time_point begun, done;
};

// Bytes written one at a time, each write's span.
struct PacedWrite {
    std::vector<WriteSpan> spans;

    // The longest the line may have been silent between two bytes: from
    // one write's start to the next one's return. A stall anywhere in the
    // writing thread, before or after a write, is in it.
    std::chrono::microseconds LongestGap() const
    {
        std::chrono::microseconds longest {0};
        for (std::size_t i = 1; i < spans.size(); ++i)
            longest = std::max(longest, std::chrono::duration_cast<std::chrono::microseconds>(spans[i].done - spans[i - 1].begun));
        return longest;
    }
};

// Writes one byte at a time through `writeOne`, `spacing` apart, as a line at
// that speed delivers them, and notes when each went (the machine may be
// slower than asked).
template <typename WriteOne>
PacedWrite WritePacedBy(const Bytes& bytes, std::chrono::microseconds spacing, WriteOne writeOne)
{
    using Clock = std::chrono::steady_clock;
    PacedWrite paced;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_until(paced.spans.back().done + spacing); // the line's pace, not a wait for the program
        const Clock::time_point begun = Clock::now();
        writeOne(bytes[i]);
        paced.spans.push_back({begun, Clock::now()});
    }
    return paced;
}
