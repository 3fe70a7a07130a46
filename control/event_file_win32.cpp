#include "control/event_file.h"

#include "settings/utf16_win32.h"

// The C runtime's fopen reads a name in the ANSI code page.
std::FILE* OpenEventFile(const std::string& path)
{
    return ::_wfopen(Widen(path).c_str(), L"w");
}
