#pragma once
#include "control/automation.h"

#include <string>
#include <vector>

// palisor.exe's command line: the automation options, as palisor-headless
// and the Linux window take them, and --help and --version.
struct WindowOptions {
    bool help = false;
    bool version = false;
    AutomationOptions automation;
    std::string error; // set when the command line is not understood
};

// `args`: the whole command line, the program's name first.
WindowOptions ParseWindowOptions(const std::vector<std::string>& args);

// The --help text.
std::string WindowUsage();

// The process's command line as UTF-8 words, split as CommandLineToArgvW
// splits it: a path in Chinese survives any ANSI code page.
std::vector<std::string> CommandLineWords();
