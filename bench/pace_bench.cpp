// How close paced replies come to the wire: palisor-headless answers 232
// polls on a pseudo-terminal at a line speed, and each reply's first and last
// byte are timed from outside against the ideal (one character after the
// request for the first byte, 37 for the last), beside the CPU the program
// spends per reply with pacing on and off. Prints figures; never fails on them.
//
//   pace_bench [--polls N]
#include "bench/poll.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <csignal>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The process's user + system CPU so far, in ms.
double CpuMs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    const double ticks = std::atof(fields.at(11).c_str()) + std::atof(fields.at(12).c_str());
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Figures {
    std::vector<double> firstError, lastError; // ms past the ideal
    double cpuPerReplyUs = 0;
    int failed = 0;
};

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

Figures Run(const char* exe, int baud, bool pace, int polls)
{
    TempWorkDir folder;
    PtyPair line;
    {
        std::ofstream ini(folder.path() + "/conn.ini");
        ini << "[Config]\nPORT_232=3\n[Line]\nBaud=" << baud << "\nPace=" << (pace ? "on" : "off") << "\n[Ports]\nCOM3="
            << line.slavePath() << "\n";
    }
    ChildProcess program({exe}, folder.path());
    const PollShape& shape = Shape232();
    const double character = 10.0 * 1000.0 / baud; // ms at 8N1
    Figures f;
    // The first poll waits for the port to open; it is not counted.
    for (int tries = 0; tries < 100; ++tries) {
        line.Write(shape.request);
        if (line.Read(shape.replyLength, std::chrono::milliseconds(100)).size() == shape.replyLength)
            break;
    }
    const double cpuBefore = CpuMs(program.pid());
    for (int i = 0; i < polls; ++i) {
        line.Write(shape.request);
        const Clock::time_point sent = Clock::now();
        std::size_t got = 0;
        Clock::time_point first {}, last {};
        const Clock::time_point end = sent + std::chrono::seconds(2);
        std::uint8_t buffer[64];
        while (got < shape.replyLength && Clock::now() < end) {
            pollfd in = {line.master(), POLLIN, 0};
            if (::poll(&in, 1, 100) <= 0)
                continue;
            const ssize_t n = ::read(line.master(), buffer, sizeof buffer);
            if (n <= 0)
                continue;
            if (got == 0)
                first = Clock::now();
            got += static_cast<std::size_t>(n);
            last = Clock::now();
        }
        if (got != shape.replyLength) {
            ++f.failed;
            continue;
        }
        f.firstError.push_back(Ms(first - sent) - (pace ? character : 0));
        f.lastError.push_back(Ms(last - sent) - (pace ? character * static_cast<double>(shape.replyLength) : 0));
        // A backend's poll interval: the line is quiet between polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    f.cpuPerReplyUs = (CpuMs(program.pid()) - cpuBefore) * 1000.0 / polls;
    program.Signal(SIGTERM);
    program.WaitExit(std::chrono::seconds(5));
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    int polls = 200;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--polls") == 0)
            polls = std::max(1, std::atoi(argv[i + 1]));
    std::printf("pace_bench: %d 232 polls per row on a pseudo-terminal; errors are ms past the ideal wire time\n"
                "(first byte: 1 character after the request; last: 37 characters); unpaced rows: ms after the request\n",
                polls);
    std::printf("%-8s %-5s %-24s %-24s %-10s %s\n", "baud", "pace", "first byte p50 / p95", "last byte p50 / p95",
                "CPU/reply", "missed");
    for (const int baud : {9600, 115200})
        for (const bool pace : {true, false}) {
            const Figures f = Run(HEADLESS_EXE, baud, pace, polls);
            std::printf("%-8d %-5s %8.3f / %-13.3f %8.3f / %-13.3f %6.1f us  %d\n", baud, pace ? "on" : "off",
                        Percentile(f.firstError, 0.5), Percentile(f.firstError, 0.95), Percentile(f.lastError, 0.5),
                        Percentile(f.lastError, 0.95), f.cpuPerReplyUs, f.failed);
        }
    return 0;
}
