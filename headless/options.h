#pragma once
#include "control/automation.h"

#include <string>
#include <vector>

// palisor-headless's command line.
struct HeadlessOptions {
    bool help = false;
    bool version = false;
    bool keepGoing = false;  // a port that does not open at start is retried, not fatal
    std::string configPath;  // empty: conn.ini in the working folder
    AutomationOptions automation; // --control, --events, --scenario, --stats-file
    std::string expectPath;  // --expect FILE: rules checked at the end
    std::string junitPath;   // --junit PATH: their verdicts as JUnit XML
    double forSeconds = 0;   // --for S: ends by itself after S seconds; 0: runs until stopped
    std::vector<std::string> taps; // --tap [232=|485=]DEVICE, once per line
    std::string recordPath;  // --record FILE: the taps' exchanges as event lines
    int tapTimeoutMs = 1000; // --tap-timeout MS: how long a forwarded request's reply is waited for
    std::string error;       // set when the command line is not understood
};

HeadlessOptions ParseHeadlessOptions(int argc, char** argv);

// The --help text.
std::string HeadlessUsage();
// Its parts that differ by system (options_<os>.cpp): how the program is
// ended, and which devices [Ports] may name.
extern const char* const kUsageStop;
extern const char* const kUsagePorts;
