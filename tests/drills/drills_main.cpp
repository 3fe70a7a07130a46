// Fault drills against the built programs on pseudo-terminals. Each drill
// prints its counts; the exit status is 1 when any round failed.
//
//   palisor_drills DRILL --exe PATH [--rounds N] [-- ARGS...]
//   DRILL: lost-port | kill-9 | two-copies | end-signal
#include "tests/drills/drill_steps.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const std::map<std::string, bool (*)(const DrillOptions&)> drills = {
        {"lost-port", &LostPortDrill}, {"kill-9", &KillDrill}, {"two-copies", &TwoCopiesDrill},
        {"end-signal", &EndBySignalDrill}};
    DrillOptions opt;
    int i = 2;
    for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        if (!std::strcmp(argv[i], "--exe"))
            opt.exe = argv[i + 1];
        else if (!std::strcmp(argv[i], "--rounds"))
            opt.rounds = std::atoi(argv[i + 1]);
    }
    if (i < argc && !std::strcmp(argv[i], "--"))
        opt.args.assign(argv + i + 1, argv + argc);
    const auto drill = argc > 1 ? drills.find(argv[1]) : drills.end();
    if (drill == drills.end() || opt.exe.empty() || opt.rounds < 1) {
        std::fprintf(stderr, "usage: %s lost-port|kill-9|two-copies|end-signal --exe PATH [--rounds N] [-- ARGS]\n",
                     argv[0]);
        return 2;
    }
    return drill->second(opt) ? 0 : 1;
}
