#include "scenario/toml_precheck.h"

#include <vector>

namespace {

// A walk over the text that knows just enough TOML to tell keys from values:
// strings, comments, arrays and inline tables. Nesting is kept on a stack of
// its own, not in recursion, so the walk itself cannot overflow.
class KeyWalk {
public:
    explicit KeyWalk(std::string_view text) : m_text(text)
    {
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF")
            m_at = 3; // a byte-order mark the reader skips
    }

    std::optional<TomlRefusal> FirstRefusal()
    {
        bool expectKey = true;
        while (m_at < m_text.size() && !m_refusal) {
            const char c = m_text[m_at];
            if (c == '\n') {
                Next();
                expectKey = expectKey || m_nesting.empty();
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r') {
                ++m_at;
            } else if (c == '#') {
                SkipComment();
            } else if (expectKey && c == '}' && Inside('{')) {
                m_nesting.pop_back();
                ++m_at;
                expectKey = false;
            } else if (expectKey) {
                const bool header = c == '[' && m_nesting.empty();
                const int line = m_line;
                if (KeyParts(header) > kMaxKeyParts)
                    m_refusal = TomlRefusal {line, "a key of more than " + std::to_string(kMaxKeyParts) + " dotted parts"};
                expectKey = false;
            } else {
                expectKey = ValueStep(c);
            }
        }
        return m_refusal;
    }

private:
    bool Inside(char open) const { return !m_nesting.empty() && m_nesting.back() == open; }

    void Next()
    {
        if (m_text[m_at] == '\n')
            ++m_line;
        ++m_at;
    }

    void SkipComment()
    {
        while (m_at < m_text.size() && m_text[m_at] != '\n')
            ++m_at;
    }

    // A string starting at m_at, its quotes included; multi-line ones too.
    void SkipString()
    {
        const char quote = m_text[m_at];
        const std::string_view triple = quote == '"' ? "\"\"\"" : "'''";
        const bool multi = m_text.substr(m_at, 3) == triple;
        m_at += multi ? 3 : 1;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '\\' && quote == '"' && m_at + 1 < m_text.size()) {
                ++m_at;
                Next();
            } else if (c == quote && (!multi || m_text.substr(m_at, 3) == triple)) {
                m_at += multi ? 3 : 1;
                return;
            } else if (c == '\n' && !multi) {
                return; // an unended string: the parser says so
            } else {
                Next();
            }
        }
    }

    // The parts of the key at m_at, which is left after its '=' (or the
    // header's closing bracket).
    int KeyParts(bool header)
    {
        if (header)
            m_at += m_text.substr(m_at, 2) == "[[" ? 2 : 1;
        int parts = 1;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '"' || c == '\'') {
                SkipString();
                continue;
            }
            if (c == '\n')
                return parts;
            ++m_at;
            if (c == '.')
                ++parts;
            else if (c == (header ? ']' : '='))
                break;
        }
        return parts;
    }

    // One character of a value; true when a key comes next.
    bool ValueStep(char c)
    {
        switch (c) {
        case '"':
        case '\'':
            SkipString();
            return false;
        case '[':
        case '{':
            m_nesting.push_back(c);
            ++m_at;
            return c == '{';
        case ']':
        case '}':
            if (Inside(c == ']' ? '[' : '{'))
                m_nesting.pop_back();
            ++m_at;
            return false;
        case ',':
            ++m_at;
            return Inside('{');
        default:
            ++m_at;
            return false;
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    int m_line = 1;
    std::vector<char> m_nesting; // '[' or '{' for each array or inline table open
    std::optional<TomlRefusal> m_refusal;
};

} // namespace

std::optional<TomlRefusal> PrecheckToml(std::string_view text)
{
    return KeyWalk(text).FirstRefusal();
}
