#pragma once
#include <string_view>

// The TOML reader follows a dotted key (a.b.c = 1, [a.b.c]) one level of
// recursion per part, so a hostile file of a few hundred KB overflows the
// stack. Keys are measured before the file is parsed.

// Most parts a key of a scenario may have; the reader's own keys have two.
constexpr int kMaxKeyParts = 32;

// The line of the first key (assignment, table header or inline table) with
// more than `maxParts` parts; 0 when there is none. Strings and comments are
// skipped as TOML reads them; what is not TOML is left for the parser.
int FirstTooDeepKeyLine(std::string_view text, int maxParts = kMaxKeyParts);
