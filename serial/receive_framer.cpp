#include "serial/receive_framer.h"

#include "serial/crc16_modbus.h"
#include "serial/request_length.h"

namespace {

// What gathered bytes are as a request: whole (the length its function code
// gives, the CRC right), still short of that length, or neither (garbage, an
// unknown code, a wrong CRC). The length is known from the first bytes, so
// the CRC is only worked out once, at that length.
enum class Fit { Whole, Short, Neither };

Fit FitOf(const std::uint8_t* bytes, std::size_t count)
{
    const RequestLength length = ModbusRequestLength(bytes, count);
    if (length.kind == RequestLength::Kind::NeedMore)
        return Fit::Short;
    if (length.kind != RequestLength::Kind::Known)
        return Fit::Neither;
    if (count < length.bytes)
        return Fit::Short;
    return count == length.bytes && EndsInCrc16Modbus(bytes, static_cast<std::uint16_t>(count)) ? Fit::Whole : Fit::Neither;
}

} // namespace

std::chrono::microseconds ReceiveFramer::SilenceFor(const LineSettings& line)
{
    if (line.baud > 19200)
        return std::chrono::microseconds(1750);
    // 3.5 characters: 10 bits each at 8N1, 11 with parity or two stop bits.
    return std::chrono::duration_cast<std::chrono::microseconds>(line.CharacterTime() * 7 / 2);
}

ReceiveFramer::ReceiveFramer(std::chrono::microseconds silence, PortReadCallback deliver, void* owner,
                             std::chrono::microseconds burstGap)
    : m_silence(silence), m_burstGap(burstGap), m_deliver(deliver), m_owner(owner)
{
    m_gathered.reserve(kMaxGathered + 1);
}

void ReceiveFramer::Feed(const std::uint8_t* data, std::size_t count, Clock::time_point now)
{
    if (count == 0)
        return;
    m_feedTime = now;
    // A chunk whose time ran out ends first, unless these bytes are its rest.
    if (m_count > 0 && now >= Deadline() && !CompletedBy(data, count))
        EndChunk();
    // A fragment still waiting for its rest after a silence: what comes now
    // may be its rest, or a request of its own after noise.
    if (m_count > 0 && m_afterSilence == 0 && now - m_lastByte >= m_silence) {
        m_afterSilence = m_count;
        m_afterSilenceAt = now;
        m_beforeSilence = m_lastByte;
    }
    for (std::size_t i = 0; i < count; ++i) {
        Append(data[i]);
        // A device's stream with no pause goes on in whole pieces: a tap
        // drops none of its bytes.
        if (RequestComplete() || (m_by == FrameBy::Silence && m_count == kMaxGathered))
            EndChunk();
        else if (RequestAfterNoise())
            SplitOffNoise();
    }
    m_lastByte = now;
}

void ReceiveFramer::Expire(Clock::time_point now)
{
    if (m_count > 0 && now >= Deadline())
        EndChunk();
}

std::optional<std::chrono::microseconds> ReceiveFramer::TimeLeft(Clock::time_point now) const
{
    if (m_count == 0)
        return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(Deadline() - now);
    return left.count() > 0 ? left : std::chrono::microseconds(0);
}

void ReceiveFramer::Append(std::uint8_t byte)
{
    if (m_count == 0)
        m_chunkFirst = m_feedTime;
    m_chunkLast = m_feedTime;
    if (m_count < kMaxGathered)
        m_gathered.push_back(byte);
    ++m_count;
}

// Checked after every byte. Oversized chunks are no request.
bool ReceiveFramer::RequestComplete() const
{
    return m_by == FrameBy::Requests && m_count == m_gathered.size() && FitOf(m_gathered.data(), m_count) == Fit::Whole;
}

// A request whose code says it is longer than what has come so far.
bool ReceiveFramer::AwaitsRemainder() const
{
    return m_by == FrameBy::Requests && m_count == m_gathered.size() && FitOf(m_gathered.data(), m_count) == Fit::Short;
}

// A read can find, after the silence seems to have run out, bytes that came in
// time while the reader waited for the CPU. When they make the waiting request
// whole (its length, its CRC right), they are its rest, not a new chunk;
// anything else after the silence starts one.
bool ReceiveFramer::CompletedBy(const std::uint8_t* data, std::size_t count) const
{
    if (!AwaitsRemainder())
        return false;
    std::vector<std::uint8_t> joined(m_gathered);
    for (std::size_t i = 0; i < count; ++i) {
        joined.push_back(data[i]);
        const Fit fit = FitOf(joined.data(), joined.size());
        if (fit != Fit::Short)
            return fit == Fit::Whole;
    }
    return false;
}

// The bytes since the silence are a whole request by themselves.
bool ReceiveFramer::RequestAfterNoise() const
{
    return m_by == FrameBy::Requests && m_afterSilence > 0 && m_count == m_gathered.size()
        && FitOf(m_gathered.data() + m_afterSilence, m_count - m_afterSilence) == Fit::Whole;
}

// The fragment before the silence goes to the noise handler; the request
// after it is delivered as its own chunk.
void ReceiveFramer::SplitOffNoise()
{
    const std::vector<std::uint8_t> request(m_gathered.begin() + static_cast<std::ptrdiff_t>(m_afterSilence),
                                            m_gathered.end());
    const Clock::time_point requestLast = m_chunkLast;
    m_gathered.resize(m_afterSilence);
    m_count = m_afterSilence;
    m_chunkLast = m_beforeSilence;
    EndChunk(m_noise);
    m_gathered.assign(request.begin(), request.end());
    m_count = request.size();
    m_chunkFirst = m_afterSilenceAt;
    m_chunkLast = requestLast;
    EndChunk();
}

ReceiveFramer::Clock::time_point ReceiveFramer::Deadline() const
{
    return m_lastByte + m_silence + (AwaitsRemainder() ? m_burstGap : std::chrono::microseconds(0));
}

void ReceiveFramer::EndChunk(PortReadCallback deliver)
{
    if (m_count > kMaxGathered)
        ++m_dropped;
    else if (deliver) {
        m_gathered.push_back(0); // one zero byte past the chunk, as a read buffer has
        ReceivedChunk chunk {m_gathered.data(), static_cast<std::uint32_t>(m_count), m_chunkLast, std::nullopt};
        if (m_previousEnd)
            chunk.silenceBefore = m_chunkFirst - *m_previousEnd;
        deliver(m_owner, chunk);
    }
    m_previousEnd = m_chunkLast;
    m_gathered.clear();
    m_count = 0;
    m_afterSilence = 0;
}
