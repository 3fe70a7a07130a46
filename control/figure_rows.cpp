/*
 * Turns measured figures into rows of display text. BackendFigureRows puts the start time first,
 * then for each target a heading followed by what TargetFigureRows makes of its figures. Values
 * not measured yet show as a dash, while plain counters show 0.
 */
#include "control/figure_rows.h"

#include "control/event_log.h"

#include <cstdio>

namespace {

const char* const kNone = "—"; // nothing measured yet

std::string Ms(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

std::string Count(unsigned long n)
{
    return std::to_string(n);
}

} // namespace

std::vector<FigureRow> TargetFigureRows(const BackendFigures::Figures& f)
{
    std::vector<FigureRow> rows;
    rows.push_back({"轮询次数", Count(f.polls)});
    // The average divides by the number of intervals, so it is worked out only when P95 has a
    // value to give.
    const std::optional<double> p95 = BackendFigures::P95(f);
    rows.push_back({"轮询间隔（毫秒）", p95 ? "平均 " + Ms(f.intervalSum / static_cast<double>(f.intervals)) + "  p95 " +
                                                   Ms(*p95) + "  最大 " + Ms(f.intervalMax)
                                             : kNone});
    rows.push_back({"最短静默（字符）", f.shortestSilence ? Ms(*f.shortestSilence) : kNone});
    rows.push_back({"静默不足3.5字符", Count(f.shortSilences)});
    rows.push_back({"校验错", Count(f.badCrc)});
    rows.push_back({"长度错", Count(f.badLength)});
    rows.push_back({"其他功能码", Count(f.otherFunction)});
    // Number of runs, then the longest: 3 runs with a longest of 5 read "3 / 5 次", and a run of 2
    // still going adds "（进行中 2）".
    std::string runs = Count(f.silentRuns) + " / " + Count(f.longestRun) + " 次";
    if (f.runPolls > 0)
        runs += "（进行中 " + Count(f.runPolls) + "）";
    rows.push_back({"无应答次数/最长", runs});
    // The last run that ended: its retries, their spacing, the return.
    rows.push_back({"重试/间隔/恢复", f.lastRun ? Count(f.lastRun->retries) + " 次 / " + Ms(f.lastRun->spacingMs) + " 毫秒 / " +
                                                    Ms(f.lastRun->returnMs) + " 毫秒"
                                              : kNone});
    return rows;
}

std::vector<FigureRow> BackendFigureRows(const BackendFigures& figures)
{
    // To the second, a space for the T: a window, not a log.
    std::string since = WallTimeText(figures.SinceWall()).substr(0, 19);
    // Index 10 is the T: 2026-12-16T10:15:02.123, cut to 19 characters, becomes 2026-12-16
    // 10:15:02.
    since[10] = ' ';
    std::vector<FigureRow> rows {{"统计开始", since}};
    const auto add = [&rows](const std::string& heading, const BackendFigures::Figures& f) {
        rows.push_back({heading, "", true});
        // The returned vector lives until the loop ends and belongs to nobody else, so its rows
        // can be moved out.
        for (FigureRow& row : TargetFigureRows(f))
            rows.push_back(std::move(row));
    };
    // Without an address, the figures are those of the line as a whole.
    add("232 线路", figures.Of(232, std::nullopt));
    add("485 线路", figures.Of(485, std::nullopt));
    for (int address : figures.Addresses())
        add("485 地址 " + std::to_string(address), figures.Of(485, address));
    return rows;
}
