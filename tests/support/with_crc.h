#pragma once
#include "serial/crc16_modbus.h"

#include <cstdint>
#include <vector>

// `frame` with its CRC appended, as the program's own CRC writes it.
inline std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame)
{
    frame.resize(frame.size() + 2);
    StoreCrc16Modbus(frame.data(), static_cast<std::uint16_t>(frame.size()));
    return frame;
}
