#pragma once
#include <cstdio>
#include <string>

// Opens (creates or empties) the event log for writing by its UTF-8 name, as
// every other file the programs take on their command line; null and errno
// set when it cannot be had.
std::FILE* OpenEventFile(const std::string& path);
