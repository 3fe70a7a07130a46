/*
 * Judges every rule against the figures of its channel and address, then renders the verdicts as a
 * JUnit report. CheckExpectations asks Broken for one sentence per rule, where an empty string
 * means the rule held. JUnitXml counts the non-empty sentences as failures and writes them,
 * escaped by Xml, into the report. Nothing is kept between calls, and the time to judge by comes
 * from the caller.
 */
#include "control/expectations.h"

#include <algorithm>
#include <cstdio>

namespace {

// Three significant digits, trailing zeros dropped: 2.50 gives "2.5" and 12.345 gives "12.3".
std::string Figure(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", v);
    return text;
}

std::string Broken(const ExpectRule& rule, const BackendFigures::Figures& f, BackendFigures::Clock::time_point now)
{
    using Kind = ExpectRule::Kind;
    switch (rule.kind) {
    case Kind::PolledEvery: {
        // Must come first: without a poll there is no lastPoll to dereference below.
        if (f.polls == 0)
            return "never polled";
        // The rule is in seconds, the gap in milliseconds: a rule of 2 is broken from just above
        // 2000, not at 2000 itself.
        if (f.intervalMax > rule.value * 1000)
            return "a gap of " + Figure(f.intervalMax / 1000) + " s between two polls";
        // The longest gap needs a poll at both ends, so a backend that has gone quiet shows only
        // in the time since its last poll.
        const double quiet = std::chrono::duration<double>(now - *f.lastPoll).count();
        if (quiet > rule.value)
            return "not polled for the last " + Figure(quiet) + " s";
        return {};
    }
    case Kind::MinSilence:
        // With no silence measured yet the rule holds.
        if (f.shortestSilence && *f.shortestSilence < rule.value)
            return "a request after " + Figure(*f.shortestSilence) + " characters of quiet";
        return {};
    case Kind::MaxRetries: {
        // The first poll of a run is no retry: 4 polls in the run still going make 3 retries. The
        // test for zero keeps the unsigned subtraction from wrapping to a huge count.
        const unsigned long going = f.runPolls > 0 ? f.runPolls - 1 : 0;
        const unsigned long most = std::max(f.mostRetries, going);
        if (most > rule.value)
            return "a silent spell retried " + std::to_string(most) + " times";
        return {};
    }
    case Kind::ReturnsWithin:
        if (f.longestReturnMs > rule.value * 1000)
            return "polled " + Figure(f.longestReturnMs / 1000) + " s after a silent spell";
        return {};
    case Kind::NoBadCrc:
        return f.badCrc ? std::to_string(f.badCrc) + " requests with a bad CRC" : std::string();
    case Kind::NoBadLength:
        return f.badLength ? std::to_string(f.badLength) + " requests of a wrong length" : std::string();
    case Kind::NoOtherFunction:
        return f.otherFunction ? std::to_string(f.otherFunction) + " requests of another function" : std::string();
    }
    return {};
}

// For attribute values in double quotes, so an apostrophe may stay. One pass over the input means
// the & of an entity just written is not escaped again.
std::string Xml(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::vector<ExpectVerdict> CheckExpectations(const std::vector<ExpectRule>& rules, const BackendFigures& figures,
                                             BackendFigures::Clock::time_point now)
{
    std::vector<ExpectVerdict> verdicts;
    for (const ExpectRule& rule : rules)
        verdicts.push_back({rule, Broken(rule, figures.Of(rule.channel, rule.address), now)});
    return verdicts;
}

std::string JUnitXml(const std::vector<ExpectVerdict>& verdicts, double seconds)
{
    // Counted ahead of the loop because the suite's opening tag, with its failures attribute,
    // precedes the test cases.
    const auto failures = std::count_if(verdicts.begin(), verdicts.end(), [](const ExpectVerdict& v) { return !v.broken.empty(); });
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    xml += "  <testsuite name=\"palisor expectations\" tests=\"" + std::to_string(verdicts.size()) + "\" failures=\"" +
           std::to_string(failures) + "\" time=\"" + std::to_string(seconds) + "\">\n";
    for (const ExpectVerdict& v : verdicts) {
        xml += "    <testcase classname=\"palisor\" name=\"" + Xml(v.rule.Text()) + "\"";
        if (v.broken.empty())
            xml += "/>\n";
        else
            xml += ">\n      <failure message=\"" + Xml(v.broken) + "\"/>\n    </testcase>\n";
    }
    return xml + "  </testsuite>\n</testsuites>\n";
}
