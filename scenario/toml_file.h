#pragma once
// What the readers of the TOML files users name (scenarios, expectations)
// share: the file read as a settings file is (its kind and size looked at
// first), the text checked and parsed, and every refusal said as
// "FILE:LINE: reason". For the scenario room's own files only: it brings the
// TOML reader with it.
#include "scenario/toml_precheck.h"

#include <toml++/toml.h>

#include <functional>
#include <optional>
#include <string>

// Thrown by a reader at the line it refuses.
using Refusal = TomlRefusal;

inline int LineOf(const toml::node& node)
{
    return static_cast<int>(node.source().begin.line);
}

// The text of the file at `path`; nothing and `error` when it is absent,
// unreadable ("cannot read `what` PATH: ..."), or no regular file of at most
// 1 MB ("...: not `kind`").
std::optional<std::string> ReadTomlFile(const std::string& path, const std::string& what, const std::string& kind,
                                        std::string& error);

// `read` applied to `text` parsed; nothing and `error` ("NAME:LINE: reason")
// when the text is refused, cannot be parsed, or `read` throws a Refusal.
template <class T>
std::optional<T> ParseToml(const std::string& text, const std::string& name, std::string& error,
                           const std::function<T(const toml::table& root)>& read)
{
    if (const auto refusal = PrecheckToml(text)) {
        error = name + ":" + std::to_string(refusal->line) + ": " + refusal->reason;
        return std::nullopt;
    }
    try {
        return read(toml::parse(text, name));
    } catch (const toml::parse_error& e) {
        error = name + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    } catch (const Refusal& r) {
        error = name + ":" + std::to_string(r.line) + ": " + r.reason;
    }
    return std::nullopt;
}
