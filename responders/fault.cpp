/*
 * Turns a fault's words into a Fault, writes it back as text, and changes a reply frame the way
 * the fault says. ParseFault looks the first word up in kKinds, checks the number against that
 * row's range and hands the remaining words to ParseOption one by one. FaultText goes back through
 * the same table, so parser and text share one spelling. ApplyFault reads the filled Fault and
 * returns timed parts, drawing from the caller's generator. Nothing here keeps state between calls
 * or locks, so a caller that shares a generator between threads guards it.
 */
#include "responders/fault.h"

#include "responders/target_text.h"
#include "serial/crc16_modbus.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// A row of kKinds: the word, and whether a whole number from least to most must follow it.
// ParseFault, FaultKindName and FaultText work from these rows, so a new kind needs one before it
// can be parsed or written.
struct KindInfo {
    FaultKind kind;
    const char* name;
    bool takesValue;
    int least, most; // the value's range
};

// A delay or gap over a minute is a typing error, not a test.
constexpr KindInfo kKinds[] = {
    {FaultKind::Silent, "silent", false, 0, 0},          {FaultKind::Delay, "delay", true, 0, 60000},
    {FaultKind::BadCrc, "badcrc", false, 0, 0},          {FaultKind::WrongAddr, "wrongaddr", true, 0, 255},
    {FaultKind::Exception, "exception", true, 1, 255},   {FaultKind::Truncate, "truncate", true, 0, 255},
    {FaultKind::Split, "split", true, 0, 60000},         {FaultKind::Garbage, "garbage", true, 1, 1024},
    {FaultKind::Recover, "recover", true, 0, 60000},     {FaultKind::Gap, "gap", true, 0, 60000},
    {FaultKind::Echo, "echo", false, 0, 0},              {FaultKind::Flip, "flip", true, 1, 64},
    {FaultKind::Noise, "noise", false, 0, 0},            {FaultKind::WrongFunc, "wrongfunc", true, 0, 255},
    {FaultKind::Extra, "extra", true, 1, 1024},          {FaultKind::Stray, "stray", true, 0, 255},
    {FaultKind::Disconnect, "disconnect", false, 0, 0},
};

const KindInfo* FindKind(const std::string& word)
{
    for (const KindInfo& k : kKinds)
        if (word == k.name)
            return &k;
    return nullptr;
}

// Seconds, with a fraction if wanted, up to a day.
std::optional<std::chrono::milliseconds> ParseSeconds(const std::string& text)
{
    // Only digits and dots reach strtod, which would otherwise accept signs, exponents, hex, inf
    // and nan.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double s = std::strtod(text.c_str(), &end);
    // strtod stops at the second dot of "1.2.3", so *end is not the terminator and the text is
    // refused.
    if (*end != '\0' || errno != 0 || !(s > 0) || s > 86400)
        return std::nullopt;
    // Adding 0.5 before the cast rounds to the nearest millisecond; the cast alone would cut a
    // product just below a whole number down by one. "0.25" gives 250.5 and so 250.
    return std::chrono::milliseconds(static_cast<long long>(s * 1000 + 0.5));
}

// Reads one NAME=VALUE word into `fault`; on false `error` holds the reason. A branch also tests
// that the option fits the kind or was not given before, so "jitter=5" after "badcrc" and a second
// "count=" both end at the unexpected-word sentence. `fault.kind` must be set before the call.
bool ParseOption(const std::string& word, Fault& fault, std::string& error)
{
    const std::size_t eq = word.find('=');
    // A word with no '=' becomes a name with an empty value, so a bare "count" gets the sentence
    // about count's number.
    const std::string name = word.substr(0, eq), value = eq == std::string::npos ? "" : word.substr(eq + 1);
    if (name == "count" && !fault.count) {
        if (auto n = WholeNumber(value, 1, 1'000'000'000)) {
            fault.count = *n;
            return true;
        }
        error = "count must be a whole number from 1";
    } else if (name == "for" && !fault.lasts) {
        if (auto ms = ParseSeconds(value)) {
            fault.lasts = *ms;
            return true;
        }
        error = "for must be a number of seconds above 0, at most 86400";
    } else if (name == "jitter" && fault.kind == FaultKind::Delay) {
        if (auto n = WholeNumber(value, 0, 60000)) {
            fault.jitterMs = static_cast<int>(*n);
            return true;
        }
        error = "jitter must be 0 to 60000 milliseconds";
    } else if (name == "crc" && fault.kind == FaultKind::Flip) {
        if (value == "fix") {
            fault.fixCrc = true;
            return true;
        }
        error = "crc takes fix";
    } else if ((name == "pre" || name == "post") && fault.kind == FaultKind::Noise) {
        if (auto n = WholeNumber(value, 0, 1024)) {
            (name == "pre" ? fault.pre : fault.post) = static_cast<int>(*n);
            return true;
        }
        error = name + " must be 0 to 1024 bytes";
    } else if (name == "p" && !fault.chance) {
        char* end = nullptr;
        errno = 0;
        // An empty or overlong value skips strtod and leaves `end` null, which is why the next
        // test looks at `end` before reading through it.
        const double p = value.empty() || value.size() > 12 ? -1 : std::strtod(value.c_str(), &end);
        if (end && *end == '\0' && errno == 0 && p > 0 && p <= 1) {
            fault.chance = p;
            return true;
        }
        error = "p must be a chance above 0, at most 1";
    } else if (name == "seed" && !fault.seed) {
        // Read as unsigned long long: a long has 32 bits on Windows.
        const bool digits = !value.empty() && value.size() <= 10 && value.find_first_not_of("0123456789") == std::string::npos;
        // Ten digits at most cannot overflow 64 bits, so 4294967296 is read in full and then
        // refused by the range test.
        const unsigned long long n = digits ? std::strtoull(value.c_str(), nullptr, 10) : 0;
        if (digits && n <= 0xFFFFFFFFull) {
            fault.seed = static_cast<unsigned>(n);
            return true;
        }
        error = "seed must be a whole number from 0 to 4294967295";
    } else if (name == "at" && fault.kind == FaultKind::Gap) {
        if (auto n = WholeNumber(value, 1, 1024)) {
            fault.at = static_cast<int>(*n);
            return true;
        }
        error = "at must be the number of a reply's byte, 1 to 1024";
    } else {
        error = "unexpected word '" + word + "'";
    }
    return false;
}

// StoreCrc16Modbus gets the length with the CRC's two bytes included, here and in the calls below,
// so the frame must have room for them first.
std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame)
{
    frame.resize(frame.size() + 2);
    StoreCrc16Modbus(frame.data(), static_cast<std::uint16_t>(frame.size()));
    return frame;
}

} // namespace

std::optional<FaultTarget> ParseFaultTarget(const std::string& text)
{
    if (text == "232")
        return FaultTarget {232, 0};
    const auto address = Address485(text);
    if (!address)
        return std::nullopt;
    return FaultTarget {485, *address};
}

std::string FaultTargetText(const FaultTarget& target)
{
    return target.channel == 232 ? "232" : "485:" + std::to_string(target.address);
}

// `error` is written only on the paths that return nullopt, and ArmFaultForm relies on it staying
// empty on success. "delay 800 jitter=200 count=3" gives value 800, jitterMs 200 and count 3.
std::optional<Fault> ParseFault(const std::vector<std::string>& words, std::string& error)
{
    const KindInfo* kind = words.empty() ? nullptr : FindKind(words[0]);
    if (!kind) {
        error = words.empty() ? "a fault kind is missing" : "unknown fault kind '" + words[0] + "'";
        return std::nullopt;
    }
    Fault fault;
    fault.kind = kind->kind;
    std::size_t next = 1;
    if (kind->takesValue) {
        const auto value = next < words.size() ? WholeNumber(words[next], kind->least, kind->most) : std::nullopt;
        if (!value) {
            error = std::string(kind->name) + " takes a whole number from " + std::to_string(kind->least) + " to "
                  + std::to_string(kind->most);
            return std::nullopt;
        }
        fault.value = static_cast<int>(*value);
        ++next;
    }
    for (; next < words.size(); ++next)
        if (!ParseOption(words[next], fault, error))
            return std::nullopt;
    // Checked after the loop because pre= and post= may come in either order and one alone is
    // enough; with both at 0 the reply would go out unchanged.
    if (fault.kind == FaultKind::Noise && fault.pre == 0 && fault.post == 0) {
        error = "noise takes pre=N and/or post=M random bytes (1-1024)";
        return std::nullopt;
    }
    return fault;
}

const char* FaultKindName(FaultKind kind)
{
    for (const KindInfo& k : kKinds)
        if (k.kind == kind)
            return k.name;
    return "?";
}

// Writes the options in a fixed order, whatever order they were typed in, and leaves out those at
// their defaults, except that a gap always shows its at=. The lookup by name finds a row because
// each FaultKind has one in kKinds.
std::string FaultText(const Fault& fault)
{
    const KindInfo* info = FindKind(FaultKindName(fault.kind));
    std::string text = info->name;
    if (info->takesValue)
        text += " " + std::to_string(fault.value);
    if (fault.kind == FaultKind::Delay && fault.jitterMs > 0)
        text += " jitter=" + std::to_string(fault.jitterMs);
    if (fault.kind == FaultKind::Gap)
        text += " at=" + std::to_string(fault.at);
    if (fault.fixCrc)
        text += " crc=fix";
    if (fault.pre)
        text += " pre=" + std::to_string(fault.pre);
    if (fault.post)
        text += " post=" + std::to_string(fault.post);
    if (fault.chance) {
        char p[32];
        std::snprintf(p, sizeof p, "%g", *fault.chance);
        text += std::string(" p=") + p;
    }
    if (fault.seed)
        text += " seed=" + std::to_string(*fault.seed);
    if (fault.count)
        text += " count=" + std::to_string(*fault.count);
    if (fault.lasts) {
        const long long ms = fault.lasts->count();
        // Adding 1000 and dropping the first digit keeps the fraction's leading zeros: 1050 ms
        // gives "1.050", while 2000 ms gives just "2".
        text += " for=" + std::to_string(ms / 1000) + (ms % 1000 ? "." + std::to_string(1000 + ms % 1000).substr(1) : "");
    }
    return text;
}

namespace {

std::vector<std::uint8_t> RandomBytes(int n, std::mt19937& random)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
    return bytes;
}

// N bits flipped, never the same one twice; with crc=fix only in the frame
// before its CRC, which is then made right again.
void FlipBits(std::vector<std::uint8_t>& out, const Fault& fault, std::mt19937& random)
{
    // With crc=fix a 7-byte reply offers its first 5 bytes, 40 bits, to the draw; without it all
    // 56. A frame of two bytes or fewer has no body before a CRC and is used whole.
    const std::size_t body = fault.fixCrc && out.size() > 2 ? out.size() - 2 : out.size();
    std::vector<std::size_t> bits(body * 8);
    for (std::size_t i = 0; i < bits.size(); ++i)
        bits[i] = i;
    const std::size_t n = std::min(bits.size(), static_cast<std::size_t>(fault.value));
    for (std::size_t i = 0; i < n; ++i) {
        // One step of a Fisher-Yates shuffle: the pick comes from position i or later, so a bit
        // already flipped is never drawn again and turned back. Bit number 13 is in byte 1, mask
        // 0x20. For an empty frame n is 0 and size() - 1 is never computed.
        std::swap(bits[i], bits[std::uniform_int_distribution<std::size_t>(i, bits.size() - 1)(random)]);
        out[bits[i] / 8] = static_cast<std::uint8_t>(out[bits[i] / 8] ^ (1u << (bits[i] % 8)));
    }
    if (fault.fixCrc && out.size() > 2)
        StoreCrc16Modbus(out.data(), static_cast<std::uint16_t>(out.size()));
}

std::vector<std::uint8_t> Joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// A case either returns its own timeline or changes `out` and breaks to the single part at the
// end, which has no pause. The number and order of draws from `random` decide what later polls on
// the same generator get, so changing them changes seeded runs.
Transmission ApplyFault(const Fault& fault, const std::vector<std::uint8_t>& reply, std::mt19937& random,
                        const std::vector<std::uint8_t>& request)
{
    using std::chrono::milliseconds;
    std::vector<std::uint8_t> out = reply;
    switch (fault.kind) {
    case FaultKind::Echo:
        return {{milliseconds(0), Joined(request, reply)}};
    case FaultKind::Flip:
        FlipBits(out, fault, random);
        break;
    case FaultKind::Noise: {
        // The two declarators are initialised left to right, so the leading bytes are drawn first.
        // As two arguments of one call their order would be open, and a seeded run might not
        // repeat.
        const auto pre = RandomBytes(fault.pre, random), post = RandomBytes(fault.post, random);
        return {{milliseconds(0), Joined(Joined(pre, reply), post)}};
    }
    case FaultKind::WrongFunc:
        // Four bytes are the least that hold address, function and CRC. The CRC is made right
        // again so that the receiver meets a wrong function, not a checksum error.
        if (out.size() >= 4) {
            out[1] = static_cast<std::uint8_t>(fault.value);
            StoreCrc16Modbus(out.data(), static_cast<std::uint16_t>(out.size()));
        }
        break;
    case FaultKind::Extra:
        return {{milliseconds(0), Joined(out, RandomBytes(fault.value, random))}};
    case FaultKind::Stray: {
        // The copy gets the other address and its own right CRC, then runs straight into the real
        // reply: 7 bytes go out as 14.
        std::vector<std::uint8_t> stray = reply;
        if (stray.size() >= 3) {
            stray[0] = static_cast<std::uint8_t>(fault.value);
            StoreCrc16Modbus(stray.data(), static_cast<std::uint16_t>(stray.size()));
        }
        return {{milliseconds(0), Joined(stray, reply)}};
    }
    case FaultKind::Silent:
    case FaultKind::Disconnect: // the link drops the connection instead
        return {};
    case FaultKind::Recover: // the link knows when the device last answered
        break;
    case FaultKind::Gap: {
        // Held to the reply's length so that the iterators stay in range: at=5 cuts 7 bytes into 5
        // and 2, while at=20 puts all 7 before the pause and leaves the second part empty.
        const auto at = static_cast<long>(std::min(out.size(), static_cast<std::size_t>(fault.at)));
        return {{milliseconds(0), {out.begin(), out.begin() + at}}, {milliseconds(fault.value), {out.begin() + at, out.end()}}};
    }
    case FaultKind::Delay: {
        // The distribution includes both ends, so "delay 800 jitter=200" waits 800 to 1000 ms.
        // Without jitter nothing is drawn and the sequence does not move.
        const int jitter = fault.jitterMs > 0 ? std::uniform_int_distribution<int>(0, fault.jitterMs)(random) : 0;
        return {{milliseconds(fault.value + jitter), out}};
    }
    case FaultKind::BadCrc:
        if (out.size() >= 2) {
            out[out.size() - 2] ^= 0xFF; // never the right CRC, whatever it was
            out[out.size() - 1] ^= 0xFF;
        }
        break;
    case FaultKind::WrongAddr:
        if (out.size() >= 3) {
            out[0] = static_cast<std::uint8_t>(fault.value);
            StoreCrc16Modbus(out.data(), static_cast<std::uint16_t>(out.size()));
        }
        break;
    case FaultKind::Exception:
        // Five bytes in place of the reply: its address, 0x83 (Modbus function 3 with the
        // exception bit 0x80), the code and the CRC. An empty reply has no address to take, so 0
        // stands in.
        out = WithCrc({reply.empty() ? std::uint8_t {0} : reply[0], 0x83, static_cast<std::uint8_t>(fault.value)});
        break;
    case FaultKind::Truncate:
        // The minimum keeps resize from padding a short reply with zeros. "truncate 0" leaves
        // nothing, and then an empty Transmission is returned, not a part without bytes.
        out.resize(std::min(out.size(), static_cast<std::size_t>(fault.value)));
        if (out.empty())
            return {};
        break;
    case FaultKind::Split: {
        // Integer division leaves the odd byte to the second part: 7 bytes go as 3 and 4.
        const auto half = static_cast<long>(out.size() / 2);
        return {{milliseconds(0), {out.begin(), out.begin() + half}}, {milliseconds(fault.value), {out.begin() + half, out.end()}}};
    }
    case FaultKind::Garbage:
        // The length comes from the fault alone, not from the reply, and the loop overwrites what
        // resize kept of it.
        out.resize(static_cast<std::size_t>(fault.value));
        for (auto& b : out)
            b = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
        break;
    }
    return {{milliseconds(0), out}};
}
