/*
 * Plays the polling backend on a pseudo-terminal: one Modbus request goes out, and the time runs
 * until the expected number of reply bytes is in. A shape carries both the request and what its
 * reply is checked against. A poll that times out returns with `ok` still false.
 */
#include "bench/poll.h"

#include "serial/crc16_modbus.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

Bytes WithCrc(Bytes frame)
{
    frame.resize(frame.size() + 2);
    StoreCrc16Modbus(frame.data(), static_cast<std::uint16_t>(frame.size()));
    return frame;
}

bool ValidReply(const Bytes& reply, const PollShape& shape)
{
    // The length is compared first, so the indexing after it stays in range. The byte count leaves
    // out three header and two CRC bytes: 37 - 5 = 32, two for each of the 16 registers asked for.
    if (reply.size() != shape.replyLength || reply[0] != shape.unit || reply[1] != 0x03
        || reply[2] != shape.replyLength - 5)
        return false;
    const std::uint16_t crc = Crc16Modbus(reply.data(), static_cast<std::uint16_t>(reply.size() - 2));
    return reply[reply.size() - 2] == (crc & 0xFF) && reply.back() == (crc >> 8);
}

} // namespace

const PollShape& Shape232()
{
    static const PollShape shape {"232", WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x10}), 37, 0x01};
    return shape;
}

const PollShape& Shape485()
{
    static const PollShape shape {"485", WithCrc({0x05, 0x03, 0x00, 0x00, 0x00, 0x0E}), 33, 0x05};
    return shape;
}

BackendLine::Result BackendLine::Poll(const PollShape& shape, std::chrono::milliseconds timeout)
{
    ::tcflush(m_pty.master(), TCIFLUSH); // a late reply of an earlier poll must not count
    Result result;
    if (::write(m_pty.master(), shape.request.data(), shape.request.size())
        != static_cast<ssize_t>(shape.request.size()))
        return result;
    const auto sent = Clock::now();
    const auto deadline = sent + timeout;
    Bytes reply;
    std::uint8_t buf[256];
    // The reply may come in pieces; the deadline is fixed, so they do not extend it.
    while (reply.size() < shape.replyLength) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd in = {m_pty.master(), POLLIN, 0};
        // Less than a millisecond left is cut to 0 and counts as a timeout.
        if (left <= 0 || ::poll(&in, 1, static_cast<int>(left)) <= 0)
            return result;
        const ssize_t n = ::read(m_pty.master(), buf, sizeof buf);
        if (n <= 0)
            return result;
        reply.insert(reply.end(), buf, buf + n);
    }
    result.microseconds = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
    result.ok = ValidReply(reply, shape);
    return result;
}
