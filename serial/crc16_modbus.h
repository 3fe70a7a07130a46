#pragma once
#include <cstdint>

// CRC-16/MODBUS: width 16, poly 0x8005 (reflected 0xA001), init 0xFFFF,
// refin/refout true, xorout 0x0000, check ("123456789") 0x4B37.
// A length of 0 gives 0xFFFF.
std::uint16_t Crc16Modbus(const std::uint8_t* data, std::uint16_t length);

// Fills the last two bytes of a frame of `frameLength` bytes with the CRC of
// the bytes before them, low byte first, as Modbus RTU sends it.
void StoreCrc16Modbus(std::uint8_t* frame, std::uint16_t frameLength);

// Whether the last two bytes of a frame of `frameLength` (2 or more) bytes
// are the CRC of the bytes before them, as StoreCrc16Modbus writes it.
bool EndsInCrc16Modbus(const std::uint8_t* frame, std::uint16_t frameLength);
