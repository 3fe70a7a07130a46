#pragma once
#include "control/backend_figures.h"
#include "scenario/expect_file.h"

#include <string>
#include <vector>

// Each rule of an expectations file against the backend's figures: held,
// or broken and why.
struct ExpectVerdict {
    ExpectRule rule;
    std::string broken; // empty: the rule held
};

std::vector<ExpectVerdict> CheckExpectations(const std::vector<ExpectRule>& rules, const BackendFigures& figures,
                                             BackendFigures::Clock::time_point now);
// JUnit XML, as CI systems show test results: one test case per rule.
std::string JUnitXml(const std::vector<ExpectVerdict>& verdicts, double seconds);
