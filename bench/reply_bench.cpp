// Palisor's reply path beside a libmodbus RTU server, measured in one run:
// turnaround, throughput, CPU and memory per responder, interleaved in blocks
// so that machine drift hits all alike. Prints figures; never fails on them.
//
//   reply_bench [--polls N] [--runs R] [--idle-seconds S] [--long N] [--startups K]
//               [--scenario FILE]
// With a scenario, both programs are measured again with it running (and
// the window-free program's idle CPU with it), beside the runs without.
// "no window + replay" answers from a recording of its own polls, made
// first by the window-free program with --events.
#include "bench/poll.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <iomanip>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// ParseOptions raises polls and runs to at least 1. The other numbers may be zero, which skips the
// measurement they belong to.
struct Options {
    int polls = 1000; // per run, per responder and shape
    int runs = 3;
    int idleSeconds = 10;
    long longReplies = 0; // 0: no long run
    int startups = 3;
    std::string scenario; // empty: no runs with a scenario
};

// One responder under test with its two lines (232 shape, 485 shape).
class Responder {
public:
    // Window and Headless serve both lines from one process, Libmodbus from two; Start and Pid
    // must agree on this.
    enum class Kind { Window, Headless, Libmodbus };
    Responder(const char* name, Kind kind, std::vector<std::string> options = {})
        : m_name(name), m_kind(kind), m_options(std::move(options))
    {
    }

    // Launches the process or processes without waiting for them, so WaitReady has to follow
    // before anything is measured.
    void Start()
    {
        if (m_kind == Kind::Libmodbus) {
            // The order counts: Pid takes index 0 for the 232 line and index 1 for the 485 line.
            m_processes.push_back(std::make_unique<ChildProcess>(
                std::vector<std::string> {MODBUS_SERVER_EXE, m_line232.devicePath(), "1", "16"}, m_folder.path()));
            m_processes.push_back(std::make_unique<ChildProcess>(
                std::vector<std::string> {MODBUS_SERVER_EXE, m_line485.devicePath(), "5", "14"}, m_folder.path()));
            return;
        }
        // Written before the launch, into the folder the program is started in, so that ports and
        // texts are there from the beginning.
        WriteConnIni();
        std::vector<std::string> command {m_kind == Kind::Window ? PALISOR_EXE : HEADLESS_EXE};
        command.insert(command.end(), m_options.begin(), m_options.end());
        m_processes.push_back(std::make_unique<ChildProcess>(command, m_folder.path()));
    }

    // Polls until a correct reply comes on both lines; the time from start.
    double WaitReady(Clock::time_point started)
    {
        double firstReply = -1;
        const auto deadline = started + std::chrono::seconds(20);
        for (BackendLine* line : {&m_line232, &m_line485}) {
            const PollShape& shape = line == &m_line232 ? Shape232() : Shape485();
            // Short waits, so the first reply is seen soon after it is possible.
            while (!line->Poll(shape, std::chrono::milliseconds(20)).ok) {
                if (Clock::now() > deadline) // thrown, so every responder started is ended on the way out
                    throw std::runtime_error(std::string(m_name) + " never answered");
            }
            if (firstReply < 0)
                firstReply = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        }
        return firstReply;
    }

    // Shapes are told apart by address, so callers must pass the very object Shape232() or
    // Shape485() returns; a copy of the 232 shape would select the 485 line.
    BackendLine& Line(const PollShape& shape) { return &shape == &Shape232() ? m_line232 : m_line485; }
    // The process that serves a shape (libmodbus runs one per line).
    pid_t Pid(const PollShape& shape) const
    {
        return m_processes.size() == 2 && &shape == &Shape485() ? m_processes[1]->pid() : m_processes[0]->pid();
    }
    long PeakRssKb() const
    {
        // The larger of the processes' peaks, not their sum, so the libmodbus figure stands for
        // one server.
        long kb = 0;
        for (const auto& p : m_processes)
            kb = std::max(kb, ProcessPeakRssKb(p->pid()));
        return kb;
    }
    const char* name() const { return m_name; }

private:
    // The steady state of a running responder: texts already as the reply
    // rules leave them, and a file nobody has touched for a while (after an
    // edit, palisor-headless reads the file at every reply for 2 s).
    void WriteConnIni()
    {
        const std::string path = m_folder.path() + "/conn.ini";
        {
            std::ofstream ini(path);
            ini << "[Config]\nPORT_232=3\nPORT_485=4\n";
            for (int n = 1; n <= 16; ++n)
                ini << "val232_" << n << "=01 " << std::hex << std::setw(2) << std::setfill('0') << n - 1 << std::dec
                    << "\n";
            for (int n = 1; n <= 6; ++n)
                ini << "val485_Addr" << n << "=" << (n == 1 ? 5 : 10 + n) << "\nval485_Value" << n << "=12 34 56 78\n";
            ini << "[Line]\nPace=off\n"; // the replies' own cost, not the wire's time
            ini << "[Ports]\nCOM3=" << m_line232.devicePath() << "\nCOM4=" << m_line485.devicePath() << "\n";
        }
        const timespec tenSecondsAgo[2] = {{::time(nullptr) - 10, 0}, {::time(nullptr) - 10, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), tenSecondsAgo, 0);
    }

    const char* m_name;
    Kind m_kind;
    std::vector<std::string> m_options;
    TempFolder m_folder;
    BackendLine m_line232, m_line485;
    // Declared last and so destroyed first: the children are killed before the lines and the
    // folder they use go.
    std::vector<std::unique_ptr<ChildProcess>> m_processes;
};

// What one responder did on one shape in one run, added up over the blocks of that run. `micros`
// holds correct replies only, while `seconds` and `cpuNs` include the failed polls.
struct Tally {
    std::vector<double> micros;
    int errors = 0;
    double seconds = 0;
    long long cpuNs = 0;
};

// Takes the value at the rounded rank of the sorted list, without interpolation. For ten values, p
// = 50 gives 0.5 * 9 + 0.5 = 5, the sixth smallest, and p = 100 gives index 9, the largest. An
// empty list yields 0. `v` is a copy because it gets sorted.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t rank = static_cast<std::size_t>(p / 100.0 * (v.size() - 1) + 0.5);
    return v[std::min(rank, v.size() - 1)];
}

// For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v)
{
    return Percentile(std::move(v), 50);
}

// Adds one block to the tally, so it can be called repeatedly for the same run. CPU time is read
// outside the timed stretch on both sides, which keeps the cost of reading /proc out of `seconds`.
void PollBlock(Responder& r, const PollShape& shape, int polls, Tally& tally)
{
    BackendLine& line = r.Line(shape);
    const long long cpuBefore = ProcessCpuNs(r.Pid(shape));
    const auto start = Clock::now();
    for (int i = 0; i < polls; ++i) {
        const BackendLine::Result res = line.Poll(shape);
        if (res.ok)
            tally.micros.push_back(res.microseconds);
        else
            ++tally.errors;
    }
    tally.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    tally.cpuNs += ProcessCpuNs(r.Pid(shape)) - cpuBefore;
}

struct Summary {
    double p50 = 0, p90 = 0, p99 = 0, max = 0, perSecond = 0, cpuMicrosPerReply = 0;
    int errors = 0;
};

// Works out each figure per run and then takes the median over the runs, so that one disturbed run
// does not set the result. This holds for `max` too: run maxima of 100, 900 and 120 us are
// reported as 120. Errors are summed instead, so none gets lost.
Summary Summarise(const std::vector<Tally>& runs)
{
    std::vector<double> p50, p90, p99, mx, rate, cpu;
    Summary s;
    for (const Tally& t : runs) {
        p50.push_back(Percentile(t.micros, 50));
        p90.push_back(Percentile(t.micros, 90));
        p99.push_back(Percentile(t.micros, 99));
        mx.push_back(Percentile(t.micros, 100));
        // Only correct replies count, and both divisions are guarded because a run may have none.
        // 50,000,000 ns over 1000 replies come out as 50 us each.
        const double replies = static_cast<double>(t.micros.size());
        rate.push_back(t.seconds > 0 ? replies / t.seconds : 0);
        cpu.push_back(replies > 0 ? t.cpuNs / 1000.0 / replies : 0);
        s.errors += t.errors;
    }
    s.p50 = Median(p50);
    s.p90 = Median(p90);
    s.p99 = Median(p99);
    s.max = Median(mx);
    s.perSecond = Median(rate);
    s.cpuMicrosPerReply = Median(cpu);
    return s;
}

// The bench's polls recorded by the window-free program, and a scenario in
// `folder` that answers them from that recording.
std::string RecordForReplay(const TempFolder& folder)
{
    const std::string recording = folder.path() + "/site.jsonl";
    {
        Responder site("recording", Responder::Kind::Headless, {"--events", recording});
        site.Start();
        site.WaitReady(Clock::now());
        for (int i = 0; i < 100; ++i)
            for (const PollShape* shape : {&Shape232(), &Shape485()})
                site.Line(*shape).Poll(*shape);
    } // ended: its event log is written whole
    const std::string scenario = folder.path() + "/replay.toml";
    std::ofstream(scenario) << "[[replay]]\ntarget = \"232\"\nfile = \"site.jsonl\"\n"
                               "[[replay]]\ntarget = \"485:5\"\nfile = \"site.jsonl\"\nloop = true\n";
    return scenario;
}

void CompareResponders(const Options& opt)
{
    TempFolder replayFolder;
    std::vector<std::unique_ptr<Responder>> responders;
    responders.push_back(std::make_unique<Responder>("palisor (window)", Responder::Kind::Window));
    responders.push_back(std::make_unique<Responder>("palisor (no window)", Responder::Kind::Headless));
    // The backend's figures kept and every poll in the event log.
    responders.push_back(std::make_unique<Responder>(
        "no window + figures + events", Responder::Kind::Headless,
        std::vector<std::string> {"--events", "events.jsonl", "--stats-file", "figures.json"}));
    responders.push_back(std::make_unique<Responder>("no window + replay", Responder::Kind::Headless,
                                                     std::vector<std::string> {"--scenario", RecordForReplay(replayFolder)}));
    if (!opt.scenario.empty()) {
        const std::vector<std::string> scenario {"--scenario", opt.scenario};
        responders.push_back(
            std::make_unique<Responder>("palisor + scenario", Responder::Kind::Window, scenario));
        responders.push_back(
            std::make_unique<Responder>("no window + scenario", Responder::Kind::Headless, scenario));
    }
    // The reference last: every other line is compared with it.
    responders.push_back(std::make_unique<Responder>("libmodbus RTU server", Responder::Kind::Libmodbus));
    for (auto& r : responders) {
        const auto started = Clock::now();
        r->Start();
        r->WaitReady(started);
    }

    const PollShape* shapes[] = {&Shape232(), &Shape485()};
    // tallies[shape][responder][run]
    std::map<const PollShape*, std::vector<std::vector<Tally>>> tallies;
    for (const PollShape* s : shapes)
        tallies[s].assign(responders.size(), std::vector<Tally>(opt.runs));
    const int blocks = std::max(1, std::min(10, opt.polls / 10));
    for (int run = 0; run < opt.runs; ++run)
        for (int b = 0; b < blocks; ++b)
            for (const PollShape* s : shapes)
                for (std::size_t i = 0; i < responders.size(); ++i)
                    PollBlock(*responders[i], *s, opt.polls / blocks, tallies[s][i][run]);

    for (const PollShape* s : shapes) {
        std::printf("\n%s shape: %d run(s) x %d polls, medians over runs\n", s->name, opt.runs, opt.polls);
        std::printf("%-22s %8s %8s %8s %8s %10s %12s %12s %7s\n", "responder", "p50 us", "p90 us", "p99 us",
                    "max us", "replies/s", "cpu us/reply", "peak RSS kB", "errors");
        std::vector<Summary> sums;
        for (std::size_t i = 0; i < responders.size(); ++i) {
            const Summary m = Summarise(tallies[s][i]);
            sums.push_back(m);
            std::printf("%-22s %8.0f %8.0f %8.0f %8.0f %10.0f %12.1f %12ld %7d\n", responders[i]->name(), m.p50,
                        m.p90, m.p99, m.max, m.perSecond, m.cpuMicrosPerReply, responders[i]->PeakRssKb(),
                        m.errors);
        }
        const Summary& lib = sums.back();
        for (std::size_t i = 0; i + 1 < sums.size(); ++i)
            std::printf("%s / libmodbus: p50 x%.2f, p99 x%.2f\n", responders[i]->name(),
                        lib.p50 > 0 ? sums[i].p50 / lib.p50 : 0, lib.p99 > 0 ? sums[i].p99 / lib.p99 : 0);
    }
}

// Each turn uses a new Responder, which is destroyed before the next begins, so only one of these
// is ever starting. The clock starts once its folder and lines exist, but writing conn.ini counts.
void MeasureStartup(const Options& opt)
{
    std::vector<double> times;
    for (int i = 0; i < opt.startups; ++i) {
        Responder r("palisor (window)", Responder::Kind::Window);
        const auto started = Clock::now();
        r.Start();
        times.push_back(r.WaitReady(started));
    }
    if (!times.empty())
        std::printf("\nstart-up to first correct reply (palisor, window): median %.0f ms of %d starts\n",
                    Median(times), opt.startups);
}

// Expects a responder that serves both lines from one process, as only the 232 shape's process is
// read. The caller owns it, and it stays up after the return.
void MeasureIdleOf(const Options& opt, Responder& r, const char* what)
{
    r.Start();
    r.WaitReady(Clock::now());
    const pid_t pid = r.Pid(Shape232());
    // Let the replies of the readiness polls reach the screen first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long before = ProcessCpuNs(pid);
    std::this_thread::sleep_for(std::chrono::seconds(opt.idleSeconds));
    // Nanoseconds, printed as milliseconds: 4,500,000 prints as 4.500.
    const long long used = ProcessCpuNs(pid) - before;
    std::printf("\nidle CPU (%s, both ports open, no traffic): %.3f ms in %d s\n", what, used / 1e6,
                opt.idleSeconds);
}

// The window responder is still running while the headless one is measured, but CPU time is read
// per process, so neither adds to the other's figure.
void MeasureIdle(const Options& opt)
{
    if (opt.idleSeconds <= 0)
        return;
    Responder window("palisor (window)", Responder::Kind::Window);
    MeasureIdleOf(opt, window, "palisor, window");
    if (opt.scenario.empty())
        return;
    Responder headless("no window + scenario", Responder::Kind::Headless, {"--scenario", opt.scenario});
    MeasureIdleOf(opt, headless, "palisor-headless, scenario running");
}

// Two threads, one per line, share the reply count. Each checks it before polling, so the total
// can end one above the number asked for. Failed polls don't count towards it.
void MeasureLongRun(const Options& opt)
{
    if (opt.longReplies <= 0)
        return;
    Responder r("palisor (window)", Responder::Kind::Window);
    r.Start();
    r.WaitReady(Clock::now());
    const pid_t pid = r.Pid(Shape232());
    std::atomic<long> replies {0}, errors {0};
    std::atomic<long> rssAt10k {0};
    const auto start = Clock::now();
    auto pollLoop = [&](const PollShape& shape) {
        while (replies.load() < opt.longReplies) {
            if (r.Line(shape).Poll(shape).ok) {
                // The atomic increment gives each value to one thread only, so the sample is taken
                // once. If the run ends sooner, the figure stays 0.
                if (++replies == 10000)
                    rssAt10k = ProcessRssKb(pid);
            } else {
                ++errors;
            }
        }
    };
    // std::thread copies its arguments; std::cref keeps the shape's address, by which Line chooses
    // the line.
    std::thread t232(pollLoop, std::cref(Shape232()));
    std::thread t485(pollLoop, std::cref(Shape485()));
    t232.join();
    t485.join();
    const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
    std::printf("\nlong run (palisor, window, both channels): RSS %ld kB after 10,000 replies, %ld kB after %ld;"
                " %ld errors, %.1f min\n",
                rssAt10k.load(), ProcessRssKb(pid), replies.load(), errors.load(), minutes);
}

// Reads words in pairs of name and value. An unknown name is skipped with its value, and a last
// word without a value is ignored. The scenario path is made absolute because responders run in
// folders of their own.
Options ParseOptions(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i + 1 < argc; i += 2) {
        const long v = std::atol(argv[i + 1]);
        if (!std::strcmp(argv[i], "--polls"))
            opt.polls = static_cast<int>(v);
        else if (!std::strcmp(argv[i], "--runs"))
            opt.runs = static_cast<int>(v);
        else if (!std::strcmp(argv[i], "--idle-seconds"))
            opt.idleSeconds = static_cast<int>(v);
        else if (!std::strcmp(argv[i], "--long"))
            opt.longReplies = v;
        else if (!std::strcmp(argv[i], "--startups"))
            opt.startups = static_cast<int>(v);
        else if (!std::strcmp(argv[i], "--scenario"))
            opt.scenario = std::filesystem::absolute(argv[i + 1]).string();
    }
    // `runs` sizes the tallies, and with at least one poll no block is empty. A value that is no
    // number reads as 0 and ends up as 1 here.
    opt.polls = std::max(opt.polls, 1);
    opt.runs = std::max(opt.runs, 1);
    return opt;
}

} // namespace

int main(int argc, char** argv)
{
    const Options opt = ParseOptions(argc, argv);
    std::printf("reply_bench: %d run(s) x %d polls per responder and shape, %u cores\n", opt.runs, opt.polls,
                std::thread::hardware_concurrency());
    // A responder left running would go on opening its ports' paths, which
    // the next program's pseudo-terminals may be given, and answer there.
    try {
        CompareResponders(opt);
        MeasureStartup(opt);
        MeasureIdle(opt);
        MeasureLongRun(opt);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reply_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
