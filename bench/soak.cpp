// A long run of both channels polled at once, every reply checked byte for
// byte against the reference rules, 485 addresses that no device has
// checked for silence, and the responder's memory, descriptors and threads
// sampled as it goes. Prints one summary; exits 1 when any reply was wrong,
// short, missing or extra, the responder died, or it ended with more
// descriptors or threads than it had half-way through: a leak grows with the
// polls, while a toolkit's worker pool starts in the first seconds by itself.
//
//   soak --exe PATH [--seconds S] [--polls N] [--sample-seconds S]
#include "tests/support/flood.h"
#include "tests/support/responder_rig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string exe;
    double seconds = 60;
    long polls = 0; // both channels together; 0: no limit
    double sampleSeconds = 5;
};

struct Sample {
    double at = 0; // seconds into the run
    long rssKb = 0;
    int descriptors = 0, threads = 0;
};

Sample TakeSample(pid_t pid, Clock::time_point start)
{
    return {std::chrono::duration<double>(Clock::now() - start).count(), ProcessRssKb(pid), ProcessDescriptors(pid),
            ProcessThreads(pid)};
}

Clock::duration Seconds(double s)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Samples the responder at the options' pace until the time or the polls
// are used up or it has died.
std::vector<Sample> SampleRun(const Options& opt, ChildProcess& responder, const Flood& flood, Clock::time_point start)
{
    std::vector<Sample> samples {TakeSample(responder.pid(), start)};
    const auto end = start + Seconds(opt.seconds);
    auto next = start;
    auto done = [&] { return Clock::now() >= end || (opt.polls > 0 && flood.Polls() >= opt.polls); };
    while (!done() && responder.Running()) {
        next += Seconds(opt.sampleSeconds);
        // The sampling pace, cut short when the run is over.
        while (!done() && Clock::now() < next)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (responder.Running())
            samples.push_back(TakeSample(responder.pid(), start));
    }
    return samples;
}

int Report(const Options& opt, const Flood& flood, const std::vector<Sample>& samples, double seconds,
           const std::string& death)
{
    PollTally all = flood.Tally232();
    all.Add(flood.Tally485());
    const Sample &first = samples.front(), &middle = samples[samples.size() / 2], &last = samples.back();
    std::printf("soak: %s, both channels polled at once for %.0f s (%.0f replies/s)\n", opt.exe.c_str(), seconds,
                all.ok / seconds);
    std::printf("  232: %s\n", flood.Tally232().Describe().c_str());
    std::printf("  485: %s; %ld of them behind a poll to an address no device has\n",
                flood.Tally485().Describe().c_str(), flood.SilentChecks());
    std::printf("  all: %s\n", all.Describe().c_str());
    std::printf("  RSS kB start / middle / end: %ld / %ld / %ld (at %.0f / %.0f / %.0f s, %zu samples)\n", first.rssKb,
                middle.rssKb, last.rssKb, first.at, middle.at, last.at, samples.size());
    std::printf("  descriptors start / middle / end: %d / %d / %d; threads: %d / %d / %d\n", first.descriptors,
                middle.descriptors, last.descriptors, first.threads, middle.threads, last.threads);
    const bool leaked = last.descriptors > middle.descriptors || last.threads > middle.threads;
    const bool clean = death.empty() && all.Clean() && !leaked;
    std::printf("  responder %s; %s\n", death.empty() ? "still running" : ("ended: " + death).c_str(),
                clean ? "clean" : "FAILED");
    return clean ? 0 : 1;
}

int RunSoak(const Options& opt)
{
    ResponderRig rig(opt.exe);
    rig.WriteConnIni();
    auto responder = rig.Start();
    if (!rig.WaitHolding(responder->pid(), true, std::chrono::seconds(20))
        || !rig.WaitAnswering(std::chrono::seconds(20))) {
        std::printf("soak: %s never answered\n%s", opt.exe.c_str(), rig.ErrorLog().c_str());
        return 1;
    }
    const auto start = Clock::now();
    Flood flood(rig, std::chrono::seconds(1));
    std::vector<Sample> samples = SampleRun(opt, *responder, flood, start);
    flood.Stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Anything still arriving now answered nothing.
    PollTally late;
    late.strayBytes = static_cast<long>(rig.line232().Drain(std::chrono::milliseconds(200))
                                        + rig.line485().Drain(std::chrono::milliseconds(200)));
    std::string death;
    if (responder->Running())
        samples.push_back(TakeSample(responder->pid(), start));
    else
        death = DescribeStatus(*responder->WaitExit(std::chrono::milliseconds(0))) + "\n" + rig.ErrorLog();
    if (late.strayBytes > 0)
        std::printf("  %ld bytes arrived after the last poll\n", late.strayBytes);
    return Report(opt, flood, samples, seconds, death) | (late.strayBytes > 0);
}

Options ParseOptions(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--exe"))
            opt.exe = argv[i + 1];
        else if (!std::strcmp(argv[i], "--seconds"))
            opt.seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--polls"))
            opt.polls = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--sample-seconds"))
            opt.sampleSeconds = std::atof(argv[i + 1]);
    }
    return opt;
}

} // namespace

int main(int argc, char** argv)
{
    const Options opt = ParseOptions(argc, argv);
    if (opt.exe.empty() || opt.seconds <= 0 || opt.sampleSeconds <= 0) {
        std::fprintf(stderr, "usage: soak --exe PATH [--seconds S] [--polls N] [--sample-seconds S]\n");
        return 2;
    }
    return RunSoak(opt);
}
