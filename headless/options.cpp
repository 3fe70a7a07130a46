#include "headless/options.h"

#include "control/automation_args.h"
#include "tap/tap.h"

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
        } else if (arg == "--tap" || arg.compare(0, 6, "--tap=") == 0) {
            std::string value, none;
            TakePathArg(args, i, "--tap", value, none);
            if (value.empty())
                o.error = "--tap needs a device, as [232=|485=]DEVICE";
            o.taps.push_back(value);
        } else if (arg == "--tap-timeout" || arg.compare(0, 14, "--tap-timeout=") == 0) {
            std::string text, none;
            TakePathArg(args, i, "--tap-timeout", text, none);
            char* end = nullptr;
            const long ms = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
            if (!end || *end != '\0' || ms < Tap::kMinTimeout.count() || ms > Tap::kMaxTimeout.count())
                o.error = "--tap-timeout takes a number of milliseconds from " + std::to_string(Tap::kMinTimeout.count()) +
                          " to " + std::to_string(Tap::kMaxTimeout.count());
            else
                o.tapTimeoutMs = static_cast<int>(ms);
        } else if (!TakePathArg(args, i, "--config", o.configPath, o.error) &&
                   !TakePathArg(args, i, "--record", o.recordPath, o.error) &&
                   !TakePathArg(args, i, "--expect", o.expectPath, o.error) &&
                   !TakePathArg(args, i, "--junit", o.junitPath, o.error) &&
                   !TakeAutomationArg(args, i, o.automation, o.error))
            o.error = "unknown argument: " + arg;
    }
    if (o.error.empty() && !o.recordPath.empty() && o.taps.empty())
        o.error = "--record needs a --tap: it records what a tap forwards";
    else if (o.error.empty() && o.recordPath.empty() && !o.taps.empty())
        o.error = "--tap needs --record FILE: the tap is there to record the device's replies";
    return o;
}

std::string HeadlessUsage()
{
    return std::string("Usage: palisor-headless [--config PATH] [--keep-going] [--control PATH] [--events PATH]\n"
                       "                        [--scenario FILE] [--stats-file PATH]\n"
                       "                        [--expect FILE [--junit PATH]] [--for S]\n"
                       "                        [--tap [LINE=]DEVICE --record FILE [--tap-timeout MS]]\n"
                       "\n"
                       "Answers a monitoring backend's polls on the two serial lines that conn.ini\n"
                       "stores (PORT_232, PORT_485), with the sixteen channel values and six device\n"
                       "slots stored there, exactly as the Palisor window does, without a window.\n"
                       "Every log line goes to standard output, prefixed \"232 \" or \"485 \" (a tap's\n"
                       "device side: \"232 device \", \"485 device \").\n"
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
           "  --tap [LINE=]DEVICE  stand between the backend (on LINE's stored port) and a\n"
           "                  real device instead of answering: the bytes go through\n"
           "                  unchanged, at the line's pace; LINE is 232 or 485 (needed\n"
           "                  when both lines store a port); DEVICE is COMn or any\n"
           "                  [Ports] value; once per line; a missing device is retried\n"
           "                  about once a second\n"
           "  --record FILE   with --tap: one JSON line per exchange (as --events writes)\n"
           "  --tap-timeout MS  how long the device's reply is waited for after the\n"
           "                  forwarded request (10 to 60000; default 1000)\n"
           "  --version       print the version and exit\n"
           "  --help          print this text and exit\n"
           "\n" +
           kUsagePorts;
}
