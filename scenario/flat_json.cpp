/*
 * Reads one line as a single JSON object of plain values, in one forward pass without recursion.
 * ParseFlatJson drives a Reader through braces, keys, colons and values; its methods share the
 * cursor and return false on failure, so steps chain with && and || and stop at the first fault.
 * The object is handed out only when the whole line was consumed.
 */
#include "scenario/flat_json.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

struct Reader {
    const std::string& s;
    // Next byte to read; it never passes s.size(), which Hex4's subtraction and the s.compare
    // calls depend on.
    std::size_t i = 0;
    std::string error;

    void Blanks()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
            ++i;
    }
    // Keeps the first reason and returns false, so it can end a chain after ||. The column counts
    // bytes from 1 at the cursor, which may already be past the offending byte.
    bool Fail(const char* why)
    {
        if (error.empty())
            error = std::string(why) + " at column " + std::to_string(i + 1);
        return false;
    }
    // A miss sets no error, so callers can try something else; blanks are skipped even then.
    bool Take(char c)
    {
        Blanks();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    // The lead byte tells the length and each later byte carries six bits: 0xe9 becomes c3 a9.
    static void PutUtf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xe0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3f));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }
    bool Hex4(unsigned& code)
    {
        if (s.size() - i < 4)
            return Fail("a cut \\u escape");
        code = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s[i++];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0)
                return Fail("a bad \\u escape");
            code = code << 4 | static_cast<unsigned>(d);
        }
        return true;
    }
    bool Escape(std::string& out)
    {
        if (i >= s.size())
            return Fail("a text without its end");
        const char c = s[i++];
        const char* from = "\"\\/bfnrt";
        const char* to = "\"\\/\b\f\n\r\t";
        // The two lists match by position, so n, at index 5, gives a line feed. strchr also finds
        // the terminating zero, so the test of c keeps a zero byte from counting as an escape.
        if (const char* at = std::strchr(from, c); at && c) {
            out += to[at - from];
            return true;
        }
        if (c != 'u')
            return Fail("a bad escape");
        unsigned code = 0;
        if (!Hex4(code))
            return false;
        if (code >= 0xd800 && code < 0xdc00 && s.compare(i, 2, "\\u") == 0) { // a surrogate pair
            i += 2;
            unsigned low = 0;
            if (!Hex4(low))
                return false;
            code = low >= 0xdc00 && low < 0xe000 ? 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00) : 0xfffd;
        } else if (code >= 0xd800 && code < 0xe000) {
            // Half a pair has no valid UTF-8 form, so the replacement character takes its place.
            code = 0xfffd;
        }
        PutUtf8(out, code);
        return true;
    }
    bool Text(std::string& out)
    {
        if (!Take('"'))
            return Fail("a text was wanted");
        while (i < s.size()) {
            const char c = s[i++];
            if (c == '"')
                return true;
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 text would be refused.
            if (static_cast<unsigned char>(c) < 0x20)
                return Fail("a control character in a text");
            if (c != '\\')
                out += c;
            else if (!Escape(out))
                return false;
        }
        return Fail("a text without its end");
    }
    // Does not check what follows the word: in nullx the x is left for the caller, which then
    // misses its ',' or '}'.
    bool Word(const char* word)
    {
        const std::size_t n = std::strlen(word);
        if (s.compare(i, n, word) != 0)
            return false;
        i += n;
        return true;
    }
    bool Number(double& out)
    {
        // JSON's own form only: strtod alone would take "0x1p3", "inf", " 1".
        const std::size_t begin = i;
        auto digits = [&] {
            const std::size_t from = i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9')
                ++i;
            return i > from;
        };
        if (i < s.size() && s[i] == '-')
            ++i;
        const std::size_t whole = i;
        if (!digits())
            return Fail("a value was wanted");
        // 0, -0 and 0.5 pass; 05 does not.
        if (s[whole] == '0' && i - whole > 1)
            return Fail("a number with a leading zero");
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (!digits())
                return Fail("a bad number");
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-'))
                ++i;
            if (!digits())
                return Fail("a bad number");
        }
        out = std::strtod(s.substr(begin, i - begin).c_str(), nullptr);
        // 1e999 has the right form but overflows to infinity.
        return std::isfinite(out) || Fail("a number out of range");
    }
    bool Value(FlatJsonValue& v)
    {
        Blanks();
        if (i < s.size() && s[i] == '"') {
            v.kind = FlatJsonValue::Kind::Text;
            return Text(v.text);
        }
        if (Word("null")) {
            v.kind = FlatJsonValue::Kind::Null;
            return true;
        }
        for (const bool b : {true, false})
            if (Word(b ? "true" : "false")) {
                v.kind = FlatJsonValue::Kind::Bool;
                v.number = b ? 1 : 0;
                return true;
            }
        if (i < s.size() && (s[i] == '{' || s[i] == '['))
            return Fail("a nested value (only plain values are read)");
        v.kind = FlatJsonValue::Kind::Number;
        return Number(v.number);
    }
};

} // namespace

std::optional<FlatJsonObject> ParseFlatJson(const std::string& line, std::string& error)
{
    Reader r {line, 0, {}};
    FlatJsonObject object;
    bool ok = r.Take('{') || r.Fail("not a JSON object");
    // An empty object is accepted. A comma leads back to Text, which needs a quote, so a trailing
    // comma is refused.
    if (ok && !r.Take('}')) {
        do {
            std::string key;
            FlatJsonValue value;
            ok = r.Text(key) && (r.Take(':') || r.Fail("':' was wanted")) && r.Value(value);
            // emplace leaves an existing key untouched and says so, which turns a repeat into a
            // refusal instead of a silently dropped value.
            if (ok && !object.emplace(std::move(key), std::move(value)).second)
                ok = r.Fail("a key given twice");
        } while (ok && r.Take(','));
        ok = ok && (r.Take('}') || r.Fail("',' or '}' was wanted"));
    }
    if (ok) {
        // Blanks may end the line, such as the \r of a Windows line ending; a second object may
        // not.
        r.Blanks();
        ok = r.i == line.size() || r.Fail("more after the object");
    }
    if (!ok) {
        error = r.error;
        return std::nullopt;
    }
    return object;
}
