#pragma once
#include "tests/support/pty_pair.h"

#include <chrono>
#include <cstdint>
#include <string>

// One kind of poll: the request a backend sends and the reply it expects.
struct PollShape {
    const char* name;
    Bytes request;      // CRC included
    std::size_t replyLength;
    std::uint8_t unit;  // the reply's first byte
};
const PollShape& Shape232(); // 01 03 00 00 00 10, 37-byte reply
const PollShape& Shape485(); // 05 03 00 00 00 0E, 33-byte reply

// The backend's end of a pseudo-terminal; the responder opens the other.
class BackendLine {
public:
    const std::string& devicePath() const { return m_pty.slavePath(); }

    struct Result {
        bool ok = false;          // complete, right unit and function, CRC right
        double microseconds = 0;  // last request byte written -> last reply byte read
    };
    // One request, then waits for the whole reply (`timeout` at the most).
    Result Poll(const PollShape& shape, std::chrono::milliseconds timeout = std::chrono::seconds(1));

private:
    PtyPair m_pty;
};
