/*
 * Passes the bytes to stdio unconverted and flushes; console setup does nothing here.
 */
#include "headless/console_out.h"

void WriteOut(std::FILE* stream, const std::string& utf8)
{
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

ConsoleSetup::ConsoleSetup() = default;
ConsoleSetup::~ConsoleSetup() = default;
