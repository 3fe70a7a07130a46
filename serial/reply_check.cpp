#include "serial/reply_check.h"

#include "serial/crc16_modbus.h"

namespace {

bool CrcChecks(const std::vector<std::uint8_t>& frame, std::size_t length)
{
    // A frame is at most 256 bytes; what is longer is no frame whatever it ends in.
    return length >= 4 && length <= frame.size() && length <= 0xFFFF
        && EndsInCrc16Modbus(frame.data(), static_cast<std::uint16_t>(length));
}

} // namespace

std::size_t ReadRequest::ReplyLength() const
{
    const std::size_t data = function <= 0x02 ? (quantity + 7) / 8 : 2 * std::size_t {quantity};
    return 3 + data + 2;
}

std::optional<ReadRequest> ParseReadRequest(const std::vector<std::uint8_t>& request)
{
    if (request.size() != 8 || request[1] < 0x01 || request[1] > 0x04 || !CrcChecks(request, 8))
        return std::nullopt;
    ReadRequest read;
    read.address = request[0];
    read.function = request[1];
    read.start = unsigned {request[2]} << 8 | request[3];
    read.quantity = unsigned {request[4]} << 8 | request[5];
    if (read.quantity == 0) // no read at all: a device answers it with an exception
        return std::nullopt;
    return read;
}

const char* ReplyDefect(const std::vector<std::uint8_t>& request, const std::vector<std::uint8_t>* reply)
{
    if (!reply || reply->empty())
        return "no-reply";
    const std::vector<std::uint8_t>& r = *reply;
    const auto read = ParseReadRequest(request);
    const std::size_t expected = read ? read->ReplyLength() : 0;
    // An exception reply is 5 bytes, shorter than the read it answers.
    const bool exceptionSized = r.size() == 5 && (r[1] & 0x80);
    if (r.size() < 5 || (expected && r.size() < expected && !exceptionSized))
        return "short";
    if (!CrcChecks(r, r.size())) {
        // A whole frame with bytes after it still reads as the frame to a
        // master that counts bytes.
        if ((expected && CrcChecks(r, expected)) || CrcChecks(r, 5))
            return "long";
        return "bad-crc";
    }
    if (!request.empty() && r[0] != request[0])
        return "wrong-address";
    if (request.size() >= 2 && r[1] == (request[1] | 0x80))
        return "exception";
    if (request.size() >= 2 && r[1] != request[1])
        return "wrong-function";
    if (expected && r.size() > expected)
        return "long";
    return nullptr;
}
