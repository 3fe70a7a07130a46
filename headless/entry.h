#pragma once

// The program with its arguments as UTF-8 (main.cpp); the system's entry
// point (entry_<os>.cpp) calls it.
int RunHeadless(int argc, char** argv);
