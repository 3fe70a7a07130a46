/*
 * Sets up a responder's working folder and judges the program against it: one set of stored texts
 * yields both the conn.ini the program reads and the replies its lines must give. Symbolic links
 * in the folder stand for the two serial devices, so a line can be swapped for a fresh
 * pseudo-terminal under an unchanged path. The usual order is to write conn.ini, start the
 * program, wait until both lines answer, then poll. Afterwards the file can be read back and
 * compared with the texts by meaning, not byte for byte.
 */
#include "tests/support/responder_rig.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// These must agree with the COM3 and COM4 keys and the link names, which are spelled out as
// literals further down.
constexpr int kCom232 = 3, kCom485 = 4;

struct KeyLine {
    std::string section, key, value;
};

// The file as section/key/value lines; nothing when a line is neither a
// section nor a key, or the last line is cut short.
std::optional<std::vector<KeyLine>> ParseIni(const std::string& text)
{
    // The final newline is the only sign that the last line is whole: "val232_1=1a" cut from "1a2"
    // would otherwise parse.
    if (text.empty() || text.back() != '\n')
        return std::nullopt;
    std::vector<KeyLine> lines;
    std::string section, line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        // Splits at the first '=', so a value may hold more of them. A blank line has none and
        // makes the whole text unparseable.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || section.empty())
            return std::nullopt;
        lines.push_back({section, line.substr(0, eq), line.substr(eq + 1)});
    }
    return lines;
}

// Whether `found` stands for the same value as the rig's `stored` text
// under the key's rule.
bool SameMeaning(const std::string& key, const std::string& stored, const std::string& found)
{
    // Must come before the "val" test, which these keys match too: addresses are read in base 10,
    // values in base 16. A stored "07" and a found "7" are the same address.
    if (key.rfind("val485_Addr", 0) == 0)
        return RefAddress(RefStoredText(stored)) == RefAddress(found);
    if (key.rfind("val", 0) == 0)
        return RefValue(RefStoredText(stored)) == RefValue(found);
    return stored == found;
}

} // namespace

const StoredTexts& VariedTexts()
{
    // Edge cases of the value and address rules: "12 34" counts as 0x1234, "10000" leaves 0 in its
    // low 16 bits, and address 5 appears twice, where the first slot answers. The space after the
    // escaped bytes also ends the last hex escape, which would otherwise swallow the digits behind
    // it.
    static const StoredTexts texts {
        {"1a2", "12 34", "ffff", "10000", "-5", "0x1A", "7fffffff", "ffffffffff", "zz", "", "\xe6\xb8\xa9\xe5\xba\xa6 3a",
         "0x", "abc-def", "  12  ", "g1", "0X7b"},
        {{{"5", "12345678"}, {"07", "abc"}, {"+200", "ffffffffff"}, {"5", "1"}, {"300", "2"},
          {"255", "\xe6\xb8\xa9\xe5\xba\xa6 -1f"}}}};
    return texts;
}

ExpectedReplies::ExpectedReplies(const StoredTexts& texts)
{
    RefChannelTexts channels;
    for (std::size_t i = 0; i < channels.size(); ++i)
        channels[i] = RefStoredText(texts.channels[i]);
    RefSlots devices;
    for (std::size_t i = 0; i < devices.size(); ++i)
        devices[i] = {RefStoredText(texts.devices[i].address), RefStoredText(texts.devices[i].value)};
    reply232 = RefReply232(channels);
    // An int counter, since a std::uint8_t would wrap at 255 and never end the loop. Each address
    // lands in exactly one of the two lists, in ascending order.
    for (int a = 0; a < 256; ++a) {
        reply485[a] = RefReply485(static_cast<std::uint8_t>(a), devices);
        (reply485[a] ? answered485 : silent485).push_back(static_cast<std::uint8_t>(a));
    }
}

// Tests the condition before the clock, so even a zero deadline gives one try. A slow `done` can
// overrun the deadline, as it is not interrupted.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The program path is made absolute because the child changes to the rig's folder before it
// executes it; a relative path would be looked up there.
ResponderRig::ResponderRig(std::string exe, const StoredTexts& texts)
    : m_exe(exe.empty() ? exe : std::filesystem::absolute(exe).string()), m_texts(texts), m_expected(texts), m_line232(std::make_unique<CheckedLine>()),
      m_line485(std::make_unique<CheckedLine>())
{
    PointLink(*m_line232);
    PointLink(*m_line485);
}

// Tells the lines apart by object, not by device, so the path stays the same after a line is
// renewed.
std::string ResponderRig::LinkPath(const CheckedLine& line) const
{
    return folder() + (&line == m_line232.get() ? "/com3" : "/com4");
}

void ResponderRig::PointLink(const CheckedLine& line)
{
    // A new link beside the old one, renamed over it: the path never dangles.
    const std::string link = LinkPath(line), next = link + ".new";
    // A leftover from an interrupted run would make create_symlink throw; removing a name that
    // does not exist is no error.
    std::filesystem::remove(next);
    std::filesystem::create_symlink(line.devicePath(), next);
    std::filesystem::rename(next, link);
}

// Null `texts` means the rig's own. The order of the keys matters: CheckConnIni compares line by
// line, by position.
std::string ResponderRig::ConnIniText(const StoredTexts* texts) const
{
    const StoredTexts& t = texts ? *texts : m_texts;
    std::string ini = "[Config]\nPORT_232=" + std::to_string(kCom232) + "\nPORT_485=" + std::to_string(kCom485) + "\n";
    for (std::size_t k = 0; k < t.channels.size(); ++k)
        ini += "val232_" + std::to_string(k + 1) + "=" + t.channels[k] + "\n";
    for (std::size_t i = 0; i < t.devices.size(); ++i)
        ini += "val485_Addr" + std::to_string(i + 1) + "=" + t.devices[i].address + "\n";
    for (std::size_t i = 0; i < t.devices.size(); ++i)
        ini += "val485_Value" + std::to_string(i + 1) + "=" + t.devices[i].value + "\n";
    // The drills judge how fast a reply leaves: at memory speed, not the wire's.
    ini += "[Line]\nPace=off\n";
    if (m_virtualPorts)
        ini += "[Ports]\nCOM3=pty:" + VirtualLink232() + "\nCOM4=pty:" + VirtualLink485() + "\n";
    else
        ini += "[Ports]\nCOM3=" + LinkPath(*m_line232) + "\nCOM4=" + LinkPath(*m_line485) + "\n";
    return ini;
}

void ResponderRig::WriteConnIni() const
{
    WriteFileText(ConnIniPath(), ConnIniText());
}

// Returns an empty string when the file matches, else the first difference found. The sizes are
// compared first so that one index serves both lists.
std::string ResponderRig::CheckConnIni(const StoredTexts* texts) const
{
    const std::string text = ReadFileOrEmpty(ConnIniPath());
    const auto found = ParseIni(text);
    const auto wanted = ParseIni(ConnIniText(texts));
    if (!found)
        return "conn.ini torn or unparseable: " + text;
    if (found->size() != wanted->size())
        return "conn.ini has " + std::to_string(found->size()) + " keys, not " + std::to_string(wanted->size());
    for (std::size_t i = 0; i < found->size(); ++i) {
        const KeyLine &f = (*found)[i], &w = (*wanted)[i];
        if (f.section != w.section || f.key != w.key || !SameMeaning(w.key, w.value, f.value))
            return "conn.ini line [" + f.section + "] " + f.key + "=" + f.value + ", wanted [" + w.section + "] " + w.key
                 + " like " + w.value;
    }
    return {};
}

std::vector<std::string> ResponderRig::Temporaries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".conn.ini.palisor-", 0) == 0)
            names.push_back(name);
    }
    return names;
}

// The error log is opened for appending, so several starts in one rig add to the same file.
std::unique_ptr<ChildProcess> ResponderRig::Start(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv {m_exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, folder(), folder() + "/stderr.log");
}

std::string ResponderRig::ErrorLog() const
{
    return ReadFileOrEmpty(folder() + "/stderr.log");
}

// Remembers how much was already returned: with 100 bytes seen and 130 in the log, the last 30
// come back.
std::string ResponderRig::NewErrors()
{
    const std::string all = ErrorLog();
    const std::string fresh = all.size() > m_errorsSeen ? all.substr(m_errorsSeen) : std::string();
    m_errorsSeen = all.size();
    return fresh;
}

bool ResponderRig::Holds(pid_t pid, CheckedLine& line) const
{
    const auto id = FileIdOf(line.devicePath());
    return id && ProcessHolds(pid, *id);
}

bool ResponderRig::WaitHolding(pid_t pid, bool held, std::chrono::milliseconds deadline) const
{
    // Identities are taken once, before waiting, because a device's node can vanish while the
    // program still has it open. A line whose node is already gone counts as not held.
    const auto id232 = FileIdOf(m_line232->devicePath()), id485 = FileIdOf(m_line485->devicePath());
    return PollUntil(
        [&] {
            return (id232 && ProcessHolds(pid, *id232)) == held && (id485 && ProcessHolds(pid, *id485)) == held;
        },
        deadline);
}

void ResponderRig::ReplaceLine(CheckedLine& line)
{
    line.Renew();
    PointLink(line);
}

PollOutcome ResponderRig::Poll232(std::chrono::milliseconds timeout)
{
    return m_line232->Poll(RefPoll232(), m_expected.reply232, timeout);
}

// `address` must be one that answers, since its expected reply is dereferenced unchecked. With
// `silent`, both requests go out in one write and only the second may be answered; a reply to the
// first shows up as bytes not asked for.
PollOutcome ResponderRig::Poll485(std::uint8_t address, std::optional<std::uint8_t> silent,
                                  std::chrono::milliseconds timeout)
{
    Bytes request;
    if (silent)
        request = RefPoll485(*silent);
    const Bytes known = RefPoll485(address);
    request.insert(request.end(), known.begin(), known.end());
    return m_line485->Poll(request, *m_expected.reply485[address], timeout);
}

bool ResponderRig::WaitAnswering(std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The lowest answered address, 5 with VariedTexts; the texts must give at least one.
    const std::uint8_t address = m_expected.answered485.front();
    for (bool a232 = false, a485 = false; !(a232 && a485);) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        // A line that has answered once is not polled again. Each try may take 100 ms, so the
        // deadline can be overrun by about one round.
        a232 = a232 || Poll232(std::chrono::milliseconds(100)).kind == PollOutcome::Kind::Ok;
        a485 = a485 || Poll485(address, std::nullopt, std::chrono::milliseconds(100)).kind == PollOutcome::Kind::Ok;
    }
    // Replies to polls that timed out above may still be on their way.
    m_line232->Drain(std::chrono::milliseconds(100));
    // Without draining, a late reply would be counted as stray in the caller's first poll.
    m_line485->Drain(std::chrono::milliseconds(100));
    return true;
}
