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

std::chrono::microseconds ReceiveFramer::SilenceFor(int baudRate)
{
    if (baudRate > 19200 || baudRate <= 0)
        return std::chrono::microseconds(1750);
    return std::chrono::microseconds(35'000'000 / baudRate); // 3.5 x 10 bits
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
    // A chunk whose time ran out ends first, unless these bytes are its rest.
    if (m_count > 0 && now >= Deadline() && !CompletedBy(data, count))
        EndChunk();
    for (std::size_t i = 0; i < count; ++i) {
        Append(data[i]);
        if (RequestComplete())
            EndChunk();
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
    if (m_count < kMaxGathered)
        m_gathered.push_back(byte);
    ++m_count;
}

// Checked after every byte. Oversized chunks are no request.
bool ReceiveFramer::RequestComplete() const
{
    return m_count == m_gathered.size() && FitOf(m_gathered.data(), m_count) == Fit::Whole;
}

// A request whose code says it is longer than what has come so far.
bool ReceiveFramer::AwaitsRemainder() const
{
    return m_count == m_gathered.size() && FitOf(m_gathered.data(), m_count) == Fit::Short;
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

ReceiveFramer::Clock::time_point ReceiveFramer::Deadline() const
{
    return m_lastByte + m_silence + (AwaitsRemainder() ? m_burstGap : std::chrono::microseconds(0));
}

void ReceiveFramer::EndChunk()
{
    if (m_count > kMaxGathered)
        ++m_dropped;
    else if (m_deliver) {
        m_gathered.push_back(0); // one zero byte past the chunk, as a read buffer has
        m_deliver(m_owner, m_gathered.data(), static_cast<std::uint32_t>(m_count));
    }
    m_gathered.clear();
    m_count = 0;
}
