#pragma once
#include <cstddef>
#include <cstdint>

// How long a Modbus RTU request is, judged from its first bytes the way a
// Modbus server frames what a master sends: the function code fixes the
// length or says where the byte count is.
struct RequestLength {
    enum class Kind {
        Unknown,  // a code whose request length is not fixed: ends by silence
        NeedMore, // known code, but the byte count has not arrived yet
        Known,    // `bytes` is the whole request, CRC included
    };
    Kind kind = Kind::Unknown;
    std::size_t bytes = 0;
};

// The longest request a Modbus RTU frame can be (an ADU of 256 bytes).
constexpr std::size_t kMaxModbusRequest = 256;

RequestLength ModbusRequestLength(const std::uint8_t* bytes, std::size_t count);
