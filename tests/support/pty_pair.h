#pragma once
#include "serial/unique_fd.h"
#include "tests/support/deadline.h"

#include <chrono>
#include <memory>
#include <string>

// A raw pseudo-terminal: the test (or benchmark) holds the master side as
// the backend would hold the line; Palisor opens the slave side by its path.
class PtyPair {
public:
    PtyPair();
    // The backend's end of a line that exists already (a virtual port's
    // link), opened raw; slavePath() is then that path.
    static std::unique_ptr<PtyPair> OpenBackendEnd(const std::string& path);
    const std::string& slavePath() const { return m_slavePath; }
    int master() const { return m_master.get(); }

    void Write(const Bytes& bytes); // throws when the line takes nothing for 5 s
    // Writes one byte at a time, `spacing` apart, as a line at that speed
    // delivers them; when each went (the machine may be slower than asked).
    PacedWrite WritePaced(const Bytes& bytes, std::chrono::microseconds spacing);
    // False when not every byte was taken within `timeout`.
    bool TryWrite(const Bytes& bytes, std::chrono::milliseconds timeout);
    // Reads exactly n bytes, or fewer when the deadline passes.
    Bytes Read(std::size_t n, std::chrono::milliseconds deadline = kDeadline);
    // True when nothing arrives within `quiet`.
    bool Silent(std::chrono::milliseconds quiet);
    void CloseMaster() { m_master.reset(); }
    // Waits until the port side has read everything written to it; false
    // at the deadline.
    bool WaitTaken(std::chrono::milliseconds deadline = kDeadline);

private:
    struct Existing {};
    PtyPair(Existing, const std::string& path);

    UniqueFd m_master;
    UniqueFd m_slave; // kept open so the line never hangs up between opens
    std::string m_slavePath;
};

