#include "headless/options.h"

namespace {

// "--name PATH" or "--name=PATH": true when `arg` is that option (the path
// taken, or `error` set when it has none).
bool TakePath(const std::string& arg, const std::string& name, int argc, char** argv, int& i, std::string& path,
              std::string& error)
{
    if (arg.compare(0, name.size() + 1, name + "=") == 0) {
        path = arg.substr(name.size() + 1);
    } else if (arg == name && i + 1 < argc) {
        path = argv[++i];
    } else if (arg != name) {
        return false;
    }
    if (path.empty())
        error = name + " needs a path";
    return true;
}

} // namespace

HeadlessOptions ParseHeadlessOptions(int argc, char** argv)
{
    HeadlessOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            o.help = true;
        else if (arg == "--version")
            o.version = true;
        else if (arg == "--keep-going")
            o.keepGoing = true;
        else if (TakePath(arg, "--config", argc, argv, i, o.configPath, o.error)
                 || TakePath(arg, "--control", argc, argv, i, o.controlPath, o.error)
                 || TakePath(arg, "--events", argc, argv, i, o.eventsPath, o.error)
                 || TakePath(arg, "--scenario", argc, argv, i, o.scenarioPath, o.error)) {
            // taken
        } else
            o.error = "unknown argument: " + arg;
        if (!o.error.empty())
            break;
    }
    return o;
}

std::string HeadlessUsage()
{
    return std::string("Usage: palisor-headless [--config PATH] [--keep-going] [--control PATH] [--events PATH]\n"
                       "                        [--scenario FILE]\n"
                       "\n"
                       "Answers a monitoring backend's polls on the two serial lines that conn.ini\n"
                       "stores (PORT_232, PORT_485), with the sixteen channel values and six device\n"
                       "slots stored there, exactly as the Palisor window does, without a window.\n"
                       "Every log line goes to standard output, prefixed \"232 \" or \"485 \".\n"
                       "Edits of conn.ini are answered from the next poll on; edits of the ports\n"
                       "are taken at the next start. ") +
           kUsageStop +
           "\n"
           "Options:\n"
           "  --config PATH   use PATH instead of conn.ini in the working folder\n"
           "  --keep-going    a stored port that does not open at start is retried about\n"
           "                  once a second instead of ending the program (status 2)\n"
           "  --control PATH  take test scripts' commands on PATH (a Unix-domain socket;\n"
           "                  on Windows a named pipe \\\\.\\pipe\\NAME): get, set, fault,\n"
           "                  clear, stats, wait; one JSON line answers each\n"
           "  --events PATH   write one JSON line per poll and per frame sent by hand\n"
           "  --scenario FILE run a scenario (TOML): values that move with time and faults\n"
           "                  at times; a file with an error is refused (status 2)\n"
           "  --version       print the version and exit\n"
           "  --help          print this text and exit\n"
           "\n" +
           kUsagePorts;
}
