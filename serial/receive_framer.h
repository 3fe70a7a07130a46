#pragma once
#include "serial/line_settings.h"
#include "serial/serial_port.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// Turns received bytes into request chunks by the line, not by the read:
// UART drivers and USB adapters hand a request over a few bytes at a time,
// and each piece answered on its own would put several replies on the line.
// Bytes gather into one chunk until
//  - they are a whole request: the length its function code gives (see
//    request_length.h) is reached and the CRC checks. Handed on at once, so a
//    whole request waits for nothing. A CRC match at any other length never
//    ends a chunk: every frame whose CRC ends in 00 has a 7-byte prefix whose
//    CRC checks too.
//  - the line has been silent for 3.5 character times: ends any other chunk
//    (garbage and unknown codes are answered too, once);
//  - a request of known length that is still short when the silence runs out
//    waits `burstGap` more for its remainder: USB adapters hand bytes over in
//    bursts of their latency timer (16 ms by default on FTDI).
// Expiry is checked before every new byte, so a reader that wakes late never
// merges two chunks the silence separated; only bytes that make a waiting
// request exactly whole, CRC and all, join it however late they are read.
// The framer cannot tell a late reader from a late line; a line that paused
// inside a request and then sent exactly its rest meant one request too.
// Noise: bytes that come after a silence and are a whole request by
// themselves start anew even while a fragment before the silence waits for
// its rest (a transmitter switching on puts a byte on an RS-485 pair); the
// fragment is handed to `noise`, never answered. More than kMaxGathered bytes without
// an end is one oversized chunk, dropped whole (by silence only: handed on in
// pieces of kMaxGathered). Pure: the caller passes the
// time of every event.
// A device's replies (a tap's device side) are no requests: framed by
// FrameBy::Silence, bytes end a chunk only by the 3.5-character silence,
// with no request lengths, no burst gap and no noise split.
class ReceiveFramer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxGathered = 1024;
    static constexpr std::chrono::microseconds kDefaultBurstGap {50'000};

    // 3.5 character times of 10 bits (8N1); a fixed 1.75 ms above 19200 baud.
    static std::chrono::microseconds SilenceFor(const LineSettings& line);
    static std::chrono::microseconds SilenceFor(int baudRate)
    {
        LineSettings line;
        line.baud = baudRate;
        return SilenceFor(line);
    }

    ReceiveFramer(std::chrono::microseconds silence, PortReadCallback deliver, void* owner,
                  std::chrono::microseconds burstGap = kDefaultBurstGap);

    // Bytes read at `now`. First ends a chunk whose time ran out (unless the
    // bytes make it a whole request), then delivers every whole request among
    // the bytes.
    void Feed(const std::uint8_t* data, std::size_t count, Clock::time_point now);
    // Ends the gathered chunk when its time has run out.
    void Expire(Clock::time_point now);
    // Time until the gathered bytes end; nothing when none wait.
    std::optional<std::chrono::microseconds> TimeLeft(Clock::time_point now) const;

    // Oversized chunks dropped so far.
    unsigned long dropped() const { return m_dropped; }
    // Told of fragments dropped as noise (to log them); null: dropped unseen.
    void SetNoiseHandler(PortReadCallback noise) { m_noise = noise; }
    // Before the first Feed.
    void SetFraming(FrameBy by) { m_by = by; }

private:
    void Append(std::uint8_t byte);
    bool RequestComplete() const;
    bool AwaitsRemainder() const;
    bool CompletedBy(const std::uint8_t* data, std::size_t count) const;
    bool RequestAfterNoise() const;
    void SplitOffNoise();
    Clock::time_point Deadline() const;
    void EndChunk(PortReadCallback deliver);
    void EndChunk() { EndChunk(m_deliver); }

    std::chrono::microseconds m_silence;
    std::chrono::microseconds m_burstGap;
    PortReadCallback m_deliver;
    PortReadCallback m_noise = nullptr;
    void* m_owner;
    FrameBy m_by = FrameBy::Requests;

    std::vector<std::uint8_t> m_gathered; // up to kMaxGathered bytes
    std::size_t m_count = 0;              // bytes in the chunk, stored or not
    std::size_t m_afterSilence = 0;       // where bytes after a silence begin; 0: none came
    Clock::time_point m_afterSilenceAt;   // when the first of them came
    Clock::time_point m_beforeSilence;    // the last byte before that silence
    Clock::time_point m_lastByte;
    Clock::time_point m_feedTime;         // the time of the bytes being fed
    Clock::time_point m_chunkFirst;       // the chunk's first byte
    Clock::time_point m_chunkLast;        // its last byte
    std::optional<Clock::time_point> m_previousEnd; // the last byte of the chunk before
    unsigned long m_dropped = 0;
};
