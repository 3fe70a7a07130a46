#pragma once
#include <chrono>
#include <optional>
#include <string>

class ProfileText;

// A range of milliseconds, MIN..MAX, from which a wait is drawn.
struct MsRange {
    int least = 0;
    int most = 0;
    bool operator==(const MsRange& o) const { return least == o.least && most == o.most; }
};
// "MIN..MAX" or "MS", 0 to 60000 each, MIN <= MAX; nothing otherwise.
std::optional<MsRange> ParseMsRange(const std::string& text);
std::string MsRangeText(const MsRange& range);

// How a line's characters are framed on the wire: section "Line" of
// conn.ini (Baud, Parity, StopBits), 9600 8N1 when absent. Every rule that
// counts in characters (the 3.5-character silence, the burst gap's floor)
// takes its time from here.
// What a TCP endpoint does with a second client while one is connected:
// turn it away, let it take the line over, or let both share it (each sees
// every reply, as devices on one bus would).
enum class SecondClient { Refuse, Replace, Share };
const char* SecondClientName(SecondClient policy);

struct LineSettings {
    int baud = 9600;
    char parity = 'N'; // N, E or O
    int stopBits = 1;  // 1 or 2
    // Bytes spaced at the character time where no UART does it (virtual
    // ports): Pace=off sends at memory speed, for speed tests.
    bool pace = true;
    // A device's response time before each reply, drawn per reply.
    MsRange turnaround;
    // TCP endpoints only.
    SecondClient secondClient = SecondClient::Refuse;

    // Start bit, eight data bits, parity, stop bits.
    int CharacterBits() const { return 1 + 8 + (parity == 'N' ? 0 : 1) + stopBits; }
    std::chrono::nanoseconds CharacterTime() const
    {
        return std::chrono::nanoseconds(1'000'000'000LL * CharacterBits() / baud);
    }
    // "9600 8N1"
    std::string Text() const;
    bool operator==(const LineSettings& o) const
    {
        return baud == o.baud && parity == o.parity && stopBits == o.stopBits && pace == o.pace
            && turnaround == o.turnaround && secondClient == o.secondClient;
    }
};

// The speeds a line may be set to, lowest first.
constexpr int kLineBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The section's keys (Baud, Parity, StopBits, Pace, Turnaround, SecondClient); nothing and `error` (one sentence naming the key) when
// one holds what no line takes: a line is never opened with a guess.
std::optional<LineSettings> ParseLineSettings(const ProfileText& profile, std::string& error);
// The same from conn.ini as it is now.
std::optional<LineSettings> ReadLineSettings(std::string& error);
