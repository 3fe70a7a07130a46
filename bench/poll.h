#pragma once
#include "serial/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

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
    BackendLine();
    const std::string& devicePath() const { return m_slavePath; }

    struct Result {
        bool ok = false;          // complete, right unit and function, CRC right
        double microseconds = 0;  // last request byte written -> last reply byte read
    };
    // One request, then waits for the whole reply (`timeout` at the most).
    Result Poll(const PollShape& shape, std::chrono::milliseconds timeout = std::chrono::seconds(1));

private:
    UniqueFd m_master;
    UniqueFd m_slave; // held so the line never hangs up
    std::string m_slavePath;
};
