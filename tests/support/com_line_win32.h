#pragma once
// Windows only: the counterpart of PtyPair for tests under Wine.
#include "tests/support/deadline.h"

#include <winsock2.h>

#include <chrono>
#include <string>

// A serial line from tests/wine/line_server.py: a pseudo-terminal whose port
// side Wine opens as COM n, with the other side held by this object (over a
// local TCP connection) as the backend would hold the line. Each object takes
// the next COM number of the test ports ($PALISOR_TEST_COMS); slavePath() is
// that port's device, for the "Ports" section or for CreateFile.
class ComLine {
public:
    ComLine();
    ~ComLine();
    ComLine(const ComLine&) = delete;
    ComLine& operator=(const ComLine&) = delete;

    const std::string& slavePath() const { return m_device; }
    int com() const { return m_com; }

    void Write(const Bytes& bytes); // throws when the line takes nothing for 5 s
    // One byte at a time, `spacing` apart; when each went.
    PacedWrite WritePaced(const Bytes& bytes, std::chrono::microseconds spacing);
    bool TryWrite(const Bytes& bytes, std::chrono::milliseconds timeout);
    // Exactly n bytes, or fewer when the deadline passes.
    Bytes Read(std::size_t n, std::chrono::milliseconds deadline = kDeadline);
    // True when nothing arrives within `quiet`.
    bool Silent(std::chrono::milliseconds quiet);
    // Hangs the line up: returns once the pty is closed and its COM path is
    // gone, as a device that was unplugged.
    void CloseMaster();

private:
    SOCKET m_socket = INVALID_SOCKET;
    int m_com = 0;
    std::string m_device;
};
