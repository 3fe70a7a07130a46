#pragma once
#include <optional>
#include <string>

// Whole-file reads and crash-safe replaces of the settings file. The read is
// portable; the replace is per platform (file_io_posix.cpp).

// Reads the whole file; nothing when it is absent or unreadable (`absent`,
// if given, tells which).
std::optional<std::string> ReadWholeFile(const std::string& path, bool* absent = nullptr);

// Writes `content` to a temporary file in the same folder, then renames it
// over `path`, so a crash or a full disk never leaves a torn file.
// Returns false, with `path` untouched, when any step fails.
bool ReplaceFileAtomically(const std::string& path, const std::string& content);
