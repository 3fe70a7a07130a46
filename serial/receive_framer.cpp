#include "serial/receive_framer.h"

namespace {

// One step of CRC-16/MODBUS (reflected 0xA001, as the reply builders use).
std::uint16_t CrcStep(std::uint16_t crc, std::uint8_t byte)
{
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    return crc;
}

// The shortest Modbus RTU frame: address, function, two CRC bytes.
constexpr std::size_t kMinFrame = 4;

} // namespace

std::chrono::microseconds ReceiveFramer::SilenceFor(int baudRate)
{
    if (baudRate > 19200 || baudRate <= 0)
        return std::chrono::microseconds(1750);
    return std::chrono::microseconds(35'000'000 / baudRate); // 3.5 x 10 bits
}

ReceiveFramer::ReceiveFramer(std::chrono::microseconds silence, PortReadCallback deliver, void* owner)
    : m_silence(silence), m_deliver(deliver), m_owner(owner)
{
    m_gathered.reserve(kMaxGathered + 1);
}

void ReceiveFramer::Feed(const std::uint8_t* data, std::size_t count, Clock::time_point now)
{
    for (std::size_t i = 0; i < count; ++i) {
        Append(data[i]);
        if (FrameComplete())
            EndChunk();
    }
    if (count > 0)
        m_lastByte = now;
}

void ReceiveFramer::Expire(Clock::time_point now)
{
    if (m_count > 0 && now - m_lastByte >= m_silence)
        EndChunk();
}

std::optional<std::chrono::microseconds> ReceiveFramer::TimeLeft(Clock::time_point now) const
{
    if (m_count == 0)
        return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(m_lastByte + m_silence - now);
    return left.count() > 0 ? left : std::chrono::microseconds(0);
}

void ReceiveFramer::Append(std::uint8_t byte)
{
    if (m_count >= 2)
        m_crcOfPrefix = CrcStep(m_crcOfPrefix, m_tail[0]);
    m_tail[0] = m_tail[1];
    m_tail[1] = byte;
    if (m_count < kMaxGathered)
        m_gathered.push_back(byte);
    ++m_count;
}

bool ReceiveFramer::FrameComplete() const
{
    return m_count >= kMinFrame && m_tail[0] == (m_crcOfPrefix & 0xFF) && m_tail[1] == (m_crcOfPrefix >> 8);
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
    m_crcOfPrefix = 0xFFFF;
}
