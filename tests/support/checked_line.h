#pragma once
#include "tests/support/pty_pair.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

// How one poll went, as the backend sees its line.
struct PollOutcome {
    enum class Kind { Ok, Wrong, Short, Missing } kind = Kind::Missing;
    double micros = 0;          // request written -> last byte of the reply read
    std::size_t strayBytes = 0; // bytes that answered nothing asked for
};

// Counts of many polls, in the form every report prints.
struct PollTally {
    long polls = 0, ok = 0, wrong = 0, shortReplies = 0, missing = 0;
    long strayBytes = 0; // unasked replies, replies to silent addresses
    double slowestMicros = 0;
    long over10ms = 0; // right replies that took longer than 10 ms

    void Add(const PollOutcome& o);
    void Add(const PollTally& t);
    bool Clean() const { return wrong == 0 && shortReplies == 0 && missing == 0 && strayBytes == 0; }
    // "polls 120, wrong 0, short 0, missing 0, extra bytes 0, slowest 1.2 ms
    // (0 over 10 ms)"
    std::string Describe() const;
};

// The backend's end of one line, on a pseudo-terminal: sends requests and
// checks every byte that comes back against the reply it must be.
class CheckedLine {
public:
    CheckedLine();
    // The device the responder opens.
    const std::string& devicePath() const { return m_pty->slavePath(); }

    // Sends `request` (one write: a backend's whole frame) and reads until
    // `expected` has come, or `timeout`. Bytes before the expected reply,
    // or left over from earlier polls, count as stray.
    PollOutcome Poll(const Bytes& request, const Bytes& expected,
                     std::chrono::milliseconds timeout = std::chrono::seconds(1));
    // Sends `request` and reads until `size` bytes have come, or `timeout`:
    // a reply whose text is not known beforehand.
    Bytes Exchange(const Bytes& request, std::size_t size, std::chrono::milliseconds timeout);
    // Sends bytes without waiting for anything: traffic in flight.
    bool Send(const Bytes& bytes) { return m_pty->TryWrite(bytes, std::chrono::seconds(1)); }
    // Reads whatever has arrived unasked within `quiet`: stray bytes.
    std::size_t Drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(0));

    // The backend's side goes away: the responder's line hangs up.
    void HangUp() { m_pty->CloseMaster(); }
    // A new pseudo-terminal in place of the old one (which is closed).
    void Renew() { m_pty = std::make_unique<PtyPair>(); }

private:
    std::unique_ptr<PtyPair> m_pty;
};
