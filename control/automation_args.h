#pragma once
#include "control/automation.h"

#include <string>
#include <vector>

// The command-line words every front end shares, so the headless program and
// both windows read them alike. `args` is the whole command line, the
// program's name first; `i` the word looked at.

// "--name PATH" or "--name=PATH": true when args[i] is that option, with the
// path taken (and `i` past it) or `error` set when it has none.
bool TakePathArg(const std::vector<std::string>& args, std::size_t& i, const std::string& name, std::string& path,
                 std::string& error);

// --control PATH, --events PATH, --scenario FILE into `options`; true when
// args[i] is one of them.
bool TakeAutomationArg(const std::vector<std::string>& args, std::size_t& i, AutomationOptions& options,
                     std::string& error);
