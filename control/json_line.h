#pragma once
#include <string>

// One JSON object on one line, built field by field: what the control
// channel answers and the event log writes. Texts are escaped as JSON wants
// (UTF-8 passes through; control characters become \uXXXX).
class JsonLine {
public:
    JsonLine& Text(const char* key, const std::string& value);
    JsonLine& Number(const char* key, long long value);
    JsonLine& Real(const char* key, double value);
    JsonLine& Bool(const char* key, bool value);
    JsonLine& Null(const char* key);
    // `json` must be a whole JSON value (an object or array built apart).
    JsonLine& Raw(const char* key, const std::string& json);
    std::string Done() const { return m_text + "}"; }

private:
    void Key(const char* key);
    std::string m_text = "{";
};

// A JSON string literal of `text`, quotes included.
std::string JsonQuoted(const std::string& text);
// "[a,b,...]" of values that are whole JSON already.
std::string JsonArray(const std::string* values, std::size_t count);
