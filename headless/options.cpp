#include "headless/options.h"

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
        else if (arg == "--config" && i + 1 < argc)
            o.configPath = argv[++i];
        else if (arg.compare(0, 9, "--config=") == 0 && arg.size() > 9)
            o.configPath = arg.substr(9);
        else if (arg == "--config")
            o.error = "--config needs a path";
        else
            o.error = "unknown argument: " + arg;
        if (!o.error.empty())
            break;
    }
    return o;
}

std::string HeadlessUsage()
{
    return std::string("Usage: palisor-headless [--config PATH] [--keep-going]\n"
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
           "  --version       print the version and exit\n"
           "  --help          print this text and exit\n"
           "\n" +
           kUsagePorts;
}
