#pragma once
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

// What every test line shares: its bytes and how long a test waits for them.
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
constexpr auto kDeadline = 5s;

// Writes one byte at a time through `writeOne`, `spacing` apart, as a line at
// that speed delivers them. Returns the longest gap the writes actually had
// (the machine may be slower than asked).
template <typename WriteOne>
std::chrono::microseconds WritePacedBy(const Bytes& bytes, std::chrono::microseconds spacing, WriteOne writeOne)
{
    using Clock = std::chrono::steady_clock;
    std::chrono::microseconds longest {0};
    Clock::time_point last;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_until(last + spacing); // the line's pace, not a wait for the program
        writeOne(bytes[i]);
        const auto now = Clock::now();
        if (i > 0 && now - last > longest)
            longest = std::chrono::duration_cast<std::chrono::microseconds>(now - last);
        last = now;
    }
    return longest;
}
