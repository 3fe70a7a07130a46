/*
 * Turns the process's command line into options for the window program. CommandLineWords fetches
 * the words as UTF-8, ParseWindowOptions sorts them into flags, automation options or an error,
 * and WindowUsage supplies the help text. Nothing is shown from here; callers get plain values
 * back.
 */
#include "win32/window_options.h"

#include "control/automation_args.h"
#include "settings/utf16_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <memory>

WindowOptions ParseWindowOptions(const std::vector<std::string>& args)
{
    WindowOptions o;
    // Skips the program's name and stops at the first error, keeping what was read before it: if
    // TakeAutomationArg declines --bogus, "--help --bogus" returns both help and "unknown
    // argument: --bogus".
    for (std::size_t i = 1; i < args.size() && o.error.empty(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h")
            o.help = true;
        else if (arg == "--version")
            o.version = true;
        else if (!TakeAutomationArg(args, i, o.automation, o.error))
            o.error = "unknown argument: " + arg;
    }
    return o;
}

std::string WindowUsage()
{
    return "Usage: palisor.exe [--control \\\\.\\pipe\\NAME] [--events PATH] [--scenario FILE]\n"
           "\n"
           "Stands in for field sensors on two serial lines: answers a monitoring\n"
           "backend's polls with the values typed into its window. Ports and values\n"
           "are kept in conn.ini in the working folder. For runs without a desktop,\n"
           "see palisor-headless.exe.\n"
           "\n"
           "Options:\n"
           "  --control \\\\.\\pipe\\NAME\n"
           "      take test scripts' commands on that named pipe: get, set, fault,\n"
           "      clear, stats, wait, scenario; one JSON line answers each\n"
           "  --events PATH\n"
           "      write one JSON line per poll and per frame sent by hand\n"
           "  --scenario FILE\n"
           "      run a scenario (TOML) from the start\n"
           "  --version, --help\n"
           "      show the version, or this text\n"
           "\n"
           "A command line that is not understood, a pipe name another program\n"
           "serves, an events file that cannot be written or a scenario with an error\n"
           "is shown in a message box, and the program ends with status 2.\n";
}

namespace {

// The pointer array and its strings are one block, so a single LocalFree releases both.
struct LocalFreeDeleter {
    void operator()(LPWSTR* words) const { ::LocalFree(words); }
};

} // namespace

std::vector<std::string> CommandLineWords()
{
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreeDeleter> words(::CommandLineToArgvW(::GetCommandLineW(), &count));
    std::vector<std::string> args;
    // A failed split gives an empty list, without even the program's name; ParseWindowOptions then
    // returns its defaults.
    if (!words)
        return args;
    // Copies each word, so the result outlives the block freed on return.
    for (int i = 0; i < count; ++i)
        args.push_back(Narrow(words.get()[i], std::wcslen(words.get()[i])));
    return args;
}
