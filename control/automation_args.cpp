/*
 * Matches one command-line word against the path options in turn and stores its path or an error;
 * the first match ends the chain, so `i` moves past one value at most.
 */
#include "control/automation_args.h"

bool TakePathArg(const std::vector<std::string>& args, std::size_t& i, const std::string& name, std::string& path,
                 std::string& error)
{
    const std::string& arg = args[i];
    if (arg.compare(0, name.size() + 1, name + "=") == 0) {
        path = arg.substr(name.size() + 1);
    } else if (arg == name && i + 1 < args.size()) {
        path = args[++i];
    } else if (arg != name) {
        return false;
    }
    // An empty path, as after "--control=", still returns true: the word was recognised, and only
    // `error` tells of the failure.
    if (path.empty())
        error = name + " needs a path";
    return true;
}

bool TakeAutomationArg(const std::vector<std::string>& args, std::size_t& i, AutomationOptions& options,
                     std::string& error)
{
    return TakePathArg(args, i, "--control", options.controlPath, error) ||
           TakePathArg(args, i, "--events", options.eventsPath, error) ||
           TakePathArg(args, i, "--scenario", options.scenarioPath, error) ||
           TakePathArg(args, i, "--stats-file", options.statsPath, error);
}
