#include "control/json_line.h"

#include <cstdio>

namespace {

// Bytes of the well-formed UTF-8 sequence at `at` (1-4), or 0 when the bytes
// there are none: a stray continuation, an overlong form, a surrogate, a
// code point beyond U+10FFFF, or a sequence cut short.
std::size_t Utf8Length(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
    const unsigned lead = byte(0);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    const unsigned second = byte(1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90)
        || (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

} // namespace

// What a client sent may be any bytes; the reply that echoes them must still
// be JSON, which is UTF-8: a byte that begins no character stands as U+FFFD.
std::string JsonQuoted(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = Utf8Length(text, i);
            if (length == 0) {
                out += "\\ufffd";
                continue;
            }
            out.append(text, i, length);
            i += length - 1;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string JsonArray(const std::string* values, std::size_t count)
{
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i)
        out += (i ? "," : "") + values[i];
    return out + "]";
}

void JsonLine::Key(const char* key)
{
    if (m_text.size() > 1)
        m_text += ',';
    m_text += JsonQuoted(key) + ":";
}

JsonLine& JsonLine::Text(const char* key, const std::string& value)
{
    Key(key);
    m_text += JsonQuoted(value);
    return *this;
}

JsonLine& JsonLine::Number(const char* key, long long value)
{
    Key(key);
    m_text += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Real(const char* key, double value)
{
    Key(key);
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    m_text += text;
    return *this;
}

JsonLine& JsonLine::Bool(const char* key, bool value)
{
    Key(key);
    m_text += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::Null(const char* key)
{
    Key(key);
    m_text += "null";
    return *this;
}

JsonLine& JsonLine::Raw(const char* key, const std::string& json)
{
    Key(key);
    m_text += json;
    return *this;
}
