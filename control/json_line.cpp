#include "control/json_line.h"

#include <cstdio>

std::string JsonQuoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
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
