#pragma once
#include "tests/support/checked_line.h"
#include "tests/support/process.h"
#include "tests/support/reference_frames.h"
#include "tests/support/temp_dir.h"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The texts a rig stores: every field rule in play (prefixes, blanks, signs,
// saturation, non-ASCII bytes, a shadowed slot, an address beyond 255).
struct StoredTexts {
    RefChannelTexts channels;
    RefSlots devices;
};
const StoredTexts& VariedTexts();

// What a responder with those texts must answer, from the reference rules.
struct ExpectedReplies {
    explicit ExpectedReplies(const StoredTexts& texts);
    Bytes reply232;
    std::array<std::optional<Bytes>, 256> reply485; // by address
    std::vector<std::uint8_t> answered485, silent485;
};

// Waits until `done` holds, looking every millisecond (what it looks at, a
// process's descriptors or files, sends no word when it changes); false
// at the deadline.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline);

// A responder program (palisor or palisor-headless) in its own folder with
// its conn.ini and the backend's ends of its two lines. COM3 (232) and COM4
// (485) are symbolic links in the folder to pseudo-terminals, so that a line
// can be replaced behind the same path.
class ResponderRig {
public:
    // `exe` may be empty when the responder runs in this process.
    explicit ResponderRig(std::string exe, const StoredTexts& texts = VariedTexts());
    ResponderRig(const ResponderRig&) = delete;
    ResponderRig& operator=(const ResponderRig&) = delete;

    const std::string& folder() const { return m_folder.path(); }
    std::string ConnIniPath() const { return folder() + "/conn.ini"; }
    const ExpectedReplies& expected() const { return m_expected; }
    CheckedLine& line232() { return *m_line232; }
    CheckedLine& line485() { return *m_line485; }

    // From here on conn.ini makes COM3 and COM4 virtual ports whose links,
    // for the backend to open, are these paths in the folder.
    void UseVirtualPorts() { m_virtualPorts = true; }
    std::string VirtualLink232() const { return folder() + "/backend3"; }
    std::string VirtualLink485() const { return folder() + "/backend4"; }

    // [Config] with both ports and every stored text (the `channels` and
    // `devices` given, or the rig's own), then [Ports].
    std::string ConnIniText(const StoredTexts* texts = nullptr) const;
    void WriteConnIni() const;
    // The conn.ini found now against the rig's (or the one of `texts`):
    // every key once, in its section, with a text that stands for the same
    // value; nothing else. Empty when it is; else what is wrong.
    std::string CheckConnIni(const StoredTexts* texts = nullptr) const;
    // Temporaries of settings writes in the folder, by name.
    std::vector<std::string> Temporaries() const;

    // Starts the program in the folder, its standard error kept in a log.
    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args = {}) const;
    std::string ErrorLog() const;
    // What the programs wrote to standard error since the last call.
    std::string NewErrors();
    // True once `pid` holds both lines' devices (or neither, `held` false).
    bool WaitHolding(pid_t pid, bool held, std::chrono::milliseconds deadline) const;
    bool Holds(pid_t pid, CheckedLine& line) const;

    // A new pseudo-terminal behind the line's link; the old one is closed.
    void ReplaceLine(CheckedLine& line);

    // One checked poll of the 232 line; of the 485 line for `address`,
    // preceded in the same write by a poll of `silent` when given.
    PollOutcome Poll232(std::chrono::milliseconds timeout = std::chrono::seconds(1));
    PollOutcome Poll485(std::uint8_t address, std::optional<std::uint8_t> silent = std::nullopt,
                        std::chrono::milliseconds timeout = std::chrono::seconds(1));
    // Polls both lines until each has answered once: true when they have
    // within the deadline. Late or missed replies here are not counted.
    bool WaitAnswering(std::chrono::milliseconds deadline);

private:
    std::string LinkPath(const CheckedLine& line) const;
    void PointLink(const CheckedLine& line);

    std::string m_exe;
    StoredTexts m_texts;
    ExpectedReplies m_expected;
    TempFolder m_folder;
    std::unique_ptr<CheckedLine> m_line232, m_line485;
    std::size_t m_errorsSeen = 0;
    bool m_virtualPorts = false;
};
