#pragma once
#include <optional>
#include <string>
#include <string_view>

// What the TOML reader cannot be given safely, found before it reads the
// text: it follows a dotted key (a.b.c = 1, [a.b.c]) one level of recursion
// per part, so a key of a few hundred thousand parts overflows the stack.

// Most parts a key of a scenario may have; the reader's own keys have two.
constexpr int kMaxKeyParts = 32;

struct TomlRefusal {
    int line;
    std::string reason;
};
// The first such thing, with its line; nothing when there is none. Strings
// and comments are walked as TOML reads them; whatever else is wrong is left
// for the reader to say.
std::optional<TomlRefusal> PrecheckToml(std::string_view text);
