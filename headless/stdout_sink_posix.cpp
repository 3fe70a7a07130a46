/*
 * Writes log text straight to the standard output descriptor, repeating the call until the whole
 * text is out or a write fails.
 */
#include "headless/stdout_sink.h"

#include <cerrno>
#include <unistd.h>

namespace {

class FdSink : public TextSink {
public:
    bool Write(const std::string& text) override
    {
        std::size_t done = 0;
        // A write may take only part of the text: if 4096 of 10000 bytes go out, the next call
        // starts at offset 4096 with 5904 left. An interrupted call wrote nothing and is simply
        // repeated.
        while (done < text.size()) {
            const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false; // closed reader (SIGPIPE is ignored), full disk: the replies go on
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
};

} // namespace

std::unique_ptr<TextSink> StdoutSink()
{
    return std::make_unique<FdSink>();
}
