#pragma once
#include "control/backend_figures.h"

#include <string>
#include <vector>

// The backend's figures as both windows' figures dialog shows them: rows of
// a Chinese label and its text, a heading row before each target's.
struct FigureRow {
    std::string label;
    std::string text;     // empty in a heading
    bool heading = false; // the target the rows after it are of
};

// One target's rows: polls, intervals, silences, malformed requests and the
// runs of unanswered polls.
std::vector<FigureRow> TargetFigureRows(const BackendFigures::Figures& f);

// 统计开始 first, then the 232 line, the 485 line and each polled 485
// address, each under its heading.
std::vector<FigureRow> BackendFigureRows(const BackendFigures& figures);
