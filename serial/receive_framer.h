#pragma once
#include "serial/serial_port.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// Turns received bytes into request chunks by the line, not by the read:
// UART drivers and USB adapters hand a request over a few bytes at a time,
// and each piece answered on its own would put several replies on the line.
// Bytes gather into one chunk until
//  - the gathered bytes form a complete Modbus RTU frame (at least 4 bytes,
//    the last two the CRC-16/MODBUS of the rest, low byte first): handed on
//    at once, so a whole request waits for nothing; or
//  - the line has been silent for 3.5 character times: ends any other chunk
//    (garbage is answered too, once).
// More than kMaxGathered bytes without either is one oversized chunk, dropped
// whole. Pure: the caller passes the time of every event.
class ReceiveFramer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxGathered = 1024;

    // 3.5 character times of 10 bits (8N1); a fixed 1.75 ms above 19200 baud.
    static std::chrono::microseconds SilenceFor(int baudRate);

    ReceiveFramer(std::chrono::microseconds silence, PortReadCallback deliver, void* owner);

    // Bytes read at `now`. Delivers every complete frame among them.
    void Feed(const std::uint8_t* data, std::size_t count, Clock::time_point now);
    // Ends the gathered chunk when the line has been silent long enough.
    void Expire(Clock::time_point now);
    // Time until the gathered bytes end by silence; nothing when none wait.
    std::optional<std::chrono::microseconds> TimeLeft(Clock::time_point now) const;

    // Oversized chunks dropped so far.
    unsigned long dropped() const { return m_dropped; }

private:
    void Append(std::uint8_t byte);
    bool FrameComplete() const;
    void EndChunk();

    std::chrono::microseconds m_silence;
    PortReadCallback m_deliver;
    void* m_owner;

    std::vector<std::uint8_t> m_gathered; // up to kMaxGathered bytes
    std::size_t m_count = 0;              // bytes in the chunk, stored or not
    // CRC of every byte but the last two, so that each new byte is checked
    // for a frame end in constant time.
    std::uint16_t m_crcOfPrefix = 0xFFFF;
    std::uint8_t m_tail[2] = {};
    Clock::time_point m_lastByte;
    unsigned long m_dropped = 0;
};
