#pragma once
#include <cstdint>
#include <optional>
#include <vector>

// What a backend would find wrong with a reply to its request, judged the
// way a Modbus master checks one: in the event log and a tap's recording
// alike, so a recorded failure reads the same as a simulated one.
//   "no-reply"        nothing came
//   "short"           fewer bytes than a read of that many registers returns
//                     (or than any frame: 5)
//   "long"            more bytes than that, or bytes after a whole frame
//   "bad-crc"         the CRC does not check
//   "wrong-address"   a whole frame from another address
//   "wrong-function"  a whole frame for another function
//   "exception"       a Modbus exception reply (function | 0x80)
// None: a reply a master takes.
const char* ReplyDefect(const std::vector<std::uint8_t>& request, const std::vector<std::uint8_t>* reply);

// A read request (function 01-04 with its CRC): where it starts and how
// many items it asks for; none for any other request.
struct ReadRequest {
    std::uint8_t address = 0, function = 0;
    unsigned start = 0, quantity = 0;
    // The reply's whole length: address, function, byte count, data, CRC.
    std::size_t ReplyLength() const;
};
std::optional<ReadRequest> ParseReadRequest(const std::vector<std::uint8_t>& request);
