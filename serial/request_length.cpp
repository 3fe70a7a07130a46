#include "serial/request_length.h"

namespace {

// Requests whose length the function code alone fixes (address, code, data,
// two CRC bytes).
std::size_t FixedLength(std::uint8_t code)
{
    switch (code) {
    case 0x01: case 0x02: case 0x03: case 0x04: // reads: start, quantity
    case 0x05: case 0x06:                       // single writes: address, value
        return 8;
    case 0x07: case 0x0B: case 0x0C: case 0x11: // no data
        return 4;
    case 0x16: // mask write: address, AND mask, OR mask
        return 10;
    case 0x18: // read FIFO queue: pointer address
        return 6;
    default:
        return 0;
    }
}

// Requests that state their data length in a byte count: where the count
// sits, and how many bytes besides the counted ones the frame has.
struct CountedLayout {
    std::size_t countAt;
    std::size_t fixedBytes;
};

bool Counted(std::uint8_t code, CountedLayout& layout)
{
    switch (code) {
    case 0x0F: case 0x10: // multiple writes: start, quantity, count, data
        layout = {6, 9};
        return true;
    case 0x14: case 0x15: // file record read / write: count, sub-requests
        layout = {2, 5};
        return true;
    case 0x17: // read/write registers: four words, count, data
        layout = {10, 13};
        return true;
    default:
        return false;
    }
}

RequestLength Known(std::size_t bytes)
{
    if (bytes > kMaxModbusRequest)
        return {}; // no Modbus request is that long: not one
    return {RequestLength::Kind::Known, bytes};
}

} // namespace

RequestLength ModbusRequestLength(const std::uint8_t* bytes, std::size_t count)
{
    if (count < 2)
        return {RequestLength::Kind::NeedMore, 0};
    const std::uint8_t code = bytes[1];
    if (const std::size_t fixed = FixedLength(code))
        return Known(fixed);
    CountedLayout layout {};
    if (!Counted(code, layout))
        return {};
    if (count <= layout.countAt)
        return {RequestLength::Kind::NeedMore, 0};
    return Known(layout.fixedBytes + bytes[layout.countAt]);
}
