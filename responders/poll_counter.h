#pragma once
#include <array>
#include <atomic>
#include <cstdint>

enum class Channel { k232, k485 };

// Which poll a request is: the n-th request on its line since start, and on
// the 485 line also the n-th for its address. Counted from 1; 0 stands for
// a frame that no poll asked for (the Send button).
struct PollNumber {
    unsigned long line = 0;
    unsigned long address = 0;
};

// The poll counts of both lines, for whatever acts on "the n-th poll".
// Any thread.
class PollCounter {
public:
    // Counts one request on `channel` (for 485: to `address`).
    PollNumber Count(Channel channel, std::uint8_t address);
    // Requests on `channel` so far.
    unsigned long Polls(Channel channel) const;
    unsigned long Polls485(std::uint8_t address) const;
    // Back to no polls, as at start.
    void Reset();

private:
    std::atomic<unsigned long> m_lines[2] {};
    std::array<std::atomic<unsigned long>, 256> m_addresses {};
};
