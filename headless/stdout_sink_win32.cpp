#include "headless/stdout_sink.h"

#include <windows.h>

namespace {

class HandleSink : public LogSink {
public:
    bool Write(const std::string& text) override
    {
        const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        if (out == nullptr || out == INVALID_HANDLE_VALUE)
            return false;
        std::size_t done = 0;
        while (done < text.size()) {
            DWORD n = 0;
            if (!::WriteFile(out, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) || n == 0)
                return false;
            done += n;
        }
        return true;
    }
};

} // namespace

std::unique_ptr<LogSink> StdoutSink()
{
    return std::make_unique<HandleSink>();
}
