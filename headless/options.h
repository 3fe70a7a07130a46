#pragma once
#include "control/automation.h"

#include <string>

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
    std::string error;       // set when the command line is not understood
};

HeadlessOptions ParseHeadlessOptions(int argc, char** argv);

// The --help text.
std::string HeadlessUsage();
// Its parts that differ by system (options_<os>.cpp): how the program is
// ended, and which devices [Ports] may name.
extern const char* const kUsageStop;
extern const char* const kUsagePorts;
