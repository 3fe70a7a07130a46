/*
 * A handle counts as a console when GetConsoleMode succeeds on it. WriteOut tests this on each
 * call and sends a console UTF-16, anything else the raw bytes through stdio. ConsoleSetup saves
 * the input mode, and its destructor puts it back if the change succeeded.
 */
#include "headless/console_out.h"

#include "settings/utf16_win32.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace {

HANDLE HandleOf(std::FILE* stream)
{
    return ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool IsConsole(HANDLE h)
{
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
}

} // namespace

void WriteOut(std::FILE* stream, const std::string& utf8)
{
    const HANDLE h = HandleOf(stream);
    if (!IsConsole(h)) {
        // Redirected: the UTF-8 bytes as they are (no CR added to LF).
        static const int binary[] = {::_setmode(_fileno(stdout), _O_BINARY), ::_setmode(_fileno(stderr), _O_BINARY)};
        static_cast<void>(binary);
        std::fwrite(utf8.data(), 1, utf8.size(), stream);
        std::fflush(stream);
        return;
    }
    // WriteConsoleW bypasses stdio, so text still buffered there must go out first to keep the
    // order.
    std::fflush(stream);
    const std::wstring text = Widen(utf8);
    const wchar_t* at = text.data();
    DWORD left = static_cast<DWORD>(text.size());
    while (left > 0) {
        DWORD written = 0;
        // One call may take only part of the text; zero written would otherwise loop forever.
        if (!::WriteConsoleW(h, at, left, &written, nullptr) || written == 0)
            return;
        at += written;
        left -= written;
    }
}

ConsoleSetup::ConsoleSetup()
{
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!IsConsole(input) || !::GetConsoleMode(input, &mode))
        return;
    m_inputMode = mode;
    // Windows heeds the cleared QuickEdit bit only with ENABLE_EXTENDED_FLAGS set.
    m_restore = ::SetConsoleMode(input, (mode | ENABLE_EXTENDED_FLAGS) & ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE));
}

ConsoleSetup::~ConsoleSetup()
{
    if (m_restore)
        ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), m_inputMode);
}
