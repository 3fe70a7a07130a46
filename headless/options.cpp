#include "headless/options.h"

#include "control/automation_args.h"

#include <cstdlib>
#include <vector>

HeadlessOptions ParseHeadlessOptions(int argc, char** argv)
{
    HeadlessOptions o;
    const std::vector<std::string> args(argv, argv + argc);
    for (std::size_t i = 1; i < args.size() && o.error.empty(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h")
            o.help = true;
        else if (arg == "--version")
            o.version = true;
        else if (arg == "--keep-going")
            o.keepGoing = true;
        else if (arg == "--for" || arg.compare(0, 6, "--for=") == 0) {
            std::string text, none;
            TakePathArg(args, i, "--for", text, none); // the same forms as a path, a number in them
            char* end = nullptr;
            o.forSeconds = text.empty() ? 0 : std::strtod(text.c_str(), &end);
            if (!end || *end != '\0' || !(o.forSeconds > 0) || o.forSeconds > 31'536'000)
                o.error = "--for takes a number of seconds above 0";
        } else if (!TakePathArg(args, i, "--config", o.configPath, o.error) &&
                   !TakePathArg(args, i, "--expect", o.expectPath, o.error) &&
                   !TakePathArg(args, i, "--junit", o.junitPath, o.error) &&
                   !TakeAutomationArg(args, i, o.automation, o.error))
            o.error = "unknown argument: " + arg;
    }
    return o;
}

std::string HeadlessUsage()
{
    return std::string("Usage: palisor-headless [--config PATH] [--keep-going] [--control PATH] [--events PATH]\n"
                       "                        [--scenario FILE] [--stats-file PATH]\n"
                       "                        [--expect FILE [--junit PATH]] [--for S]\n"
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
           "                  clear, stats, wait, scenario; one JSON line answers each\n"
           "  --events PATH   write one JSON line per poll and per frame sent by hand\n"
           "  --scenario FILE run a scenario (TOML): values that move with time and faults\n"
           "                  at times; a file with an error is refused (status 2)\n"
           "  --stats-file PATH  write the backend's figures (JSON: polls, intervals,\n"
           "                  silences, malformed requests, retries) to PATH at the end\n"
           "  --expect FILE   check the backend against FILE's rules (TOML) at the end:\n"
           "                  one line per broken rule, status 1 when any broke\n"
           "  --junit PATH    write the rules' verdicts to PATH as JUnit XML\n"
           "  --for S         end by itself after S seconds (as SIGTERM would)\n"
           "  --version       print the version and exit\n"
           "  --help          print this text and exit\n"
           "\n" +
           kUsagePorts;
}
