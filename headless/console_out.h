#pragma once
#include <cstdio>
#include <string>

// Writes UTF-8 text to standard output or standard error, whole, and flushes
// it. On Windows a console gets it as UTF-16 (WriteConsoleW), so Chinese
// shows right whatever the console's code page; a file or pipe gets the
// UTF-8 bytes. console_out_<os>.cpp.
void WriteOut(std::FILE* stream, const std::string& utf8);

// Prepares the console the program was started in, for the program's life:
// on Windows a click in the window no longer starts a selection (QuickEdit),
// which would stop every write to the console until the selection ends.
class ConsoleSetup {
public:
    ConsoleSetup();
    ~ConsoleSetup();
    ConsoleSetup(const ConsoleSetup&) = delete;
    ConsoleSetup& operator=(const ConsoleSetup&) = delete;

private:
    unsigned long m_inputMode = 0;
    bool m_restore = false;
};
