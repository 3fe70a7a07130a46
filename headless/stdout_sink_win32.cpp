/*
 * Writes log text to the standard output handle, through WriteOut when it is a console and in a
 * WriteFile loop when it is a file or pipe.
 */
#include "headless/stdout_sink.h"

#include "headless/console_out.h"

#include <windows.h>

namespace {

class HandleSink : public TextSink {
public:
    bool Write(const std::string& text) override
    {
        const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        if (out == nullptr || out == INVALID_HANDLE_VALUE)
            return false;
        DWORD mode = 0;
        // GetConsoleMode succeeds only on a console handle, which makes it the test for one; the
        // mode itself is not used.
        if (::GetConsoleMode(out, &mode)) { // a console shows UTF-16 right at any code page
            WriteOut(stdout, text);
            return true;
        }
        std::size_t done = 0;
        while (done < text.size()) {
            DWORD n = 0;
            // Success with no bytes written counts as failure too, because the loop would
            // otherwise repeat without advancing.
            if (!::WriteFile(out, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) || n == 0)
                return false;
            done += n;
        }
        return true;
    }
};

} // namespace

std::unique_ptr<TextSink> StdoutSink()
{
    return std::make_unique<HandleSink>();
}
