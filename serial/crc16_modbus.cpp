/*
 * Computes the Modbus checksum bit by bit, without a table. Storing and checking both run the same
 * routine over the frame minus its last two bytes.
 */
#include "serial/crc16_modbus.h"

std::uint16_t Crc16Modbus(const std::uint8_t* data, std::uint16_t length)
{
    std::uint16_t crc = 0xFFFF;
    for (std::uint16_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = (crc & 1u) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            if (carry)
                crc ^= 0xA001;
        }
    }
    return crc;
}

void StoreCrc16Modbus(std::uint8_t* frame, std::uint16_t frameLength)
{
    // The frame needs at least two bytes: with 1, the subtraction gives -1, which narrows to 65535
    // as the length to read.
    const std::uint16_t crc = Crc16Modbus(frame, static_cast<std::uint16_t>(frameLength - 2));
    frame[frameLength - 2] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[frameLength - 1] = static_cast<std::uint8_t>(crc >> 8);
}

bool EndsInCrc16Modbus(const std::uint8_t* frame, std::uint16_t frameLength)
{
    const auto body = static_cast<std::uint16_t>(frameLength - 2);
    const std::uint16_t crc = Crc16Modbus(frame, body);
    return frame[body] == (crc & 0xFF) && frame[body + 1] == (crc >> 8);
}
