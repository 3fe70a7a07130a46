// Windows entry: the arguments arrive as UTF-16 (a --config path with
// Chinese characters survives whatever the ANSI code page) and go on as
// UTF-8, the program's text everywhere.
#include "headless/console_out.h"
#include "headless/entry.h"
#include "settings/utf16_win32.h"

#include <cwchar>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> texts;
    for (int i = 0; i < argc; ++i)
        texts.push_back(Narrow(argv[i], std::wcslen(argv[i])));
    std::vector<char*> args;
    for (std::string& text : texts)
        args.push_back(text.data());
    args.push_back(nullptr);
    const ConsoleSetup console;
    return RunHeadless(argc, args.data());
}
