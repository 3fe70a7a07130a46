// Scenario files: refused whole with line and reason when wrong; each shape
// against its formula; the timeline (until, loop, hold after another shape,
// faults due on time); the same seed, the same values.
#include "scenario/expect_file.h"
#include "scenario/scenario_driver.h"
#include "scenario/scenario_run.h"
#include "scenario/shapes.h"
#include "serial/crc16_modbus.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
using Clock = ScenarioRun::Clock;

Scenario Parse(const std::string& text, const std::string& name = "s.toml")
{
    std::string error;
    auto s = ParseScenario(text, name, error);
    EXPECT_TRUE(s) << error;
    return s ? *s : Scenario {};
}

TEST(ScenarioFile, RefusedWithLineAndReason)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[[value]]\ntarget = \"232:1\"\nshape = \"square\"\n", "s.toml:1: unknown shape 'square' (const, steps, ramp, sine, noise, hold, drift, csv)"},
        {"[[value]]\ntarget = \"232:1\"\nshape = \"ramp\"\nfrom = 1\nto = 2\n", "s.toml:1: missing 'seconds'"},
        {"[[value]]\ntarget = \"232:17\"\nshape = \"const\"\nvalue = 1\n", "s.toml:1: target '232:17' is neither 232:CH (1-16) nor 485:ADDR (0-255)"},
        {"\n[[value]]\ntarget = \"485:300\"\nshape = \"hold\"\n", "s.toml:2: target '485:300' is neither 232:CH (1-16) nor 485:ADDR (0-255)"},
        {"[[value]]\ntarget = \"232:1\"\nshape = \"csv\"\nfile = \"missing.csv\"\n", "s.toml:1: cannot read the CSV file missing.csv"},
        {"[[value]]\ntarget = \"232:1\"\nshape = \"const\"\nvalue = 1\nvalu = 2\n", "s.toml:5: unknown key 'valu' in a [[value]]"},
        {"[[value]]\ntarget = \"232:1\"\nshape = \"const\"\nvalue = \"x\"\n", "s.toml:4: 'value' must be a number"},
        {"[[value]]\ntarget = \"232:1\"\nshape = \"const\"\nvalue = 1\nat = 5\nuntil = 5\n", "s.toml:1: 'until' must come after 'at'"},
        {"[[fault]]\ntarget = \"485:5\"\nfault = \"silent\"\n", "s.toml:1: a [[fault]] needs 'for' or 'count'"},
        {"[[fault]]\ntarget = \"485:5\"\nfault = \"delay\"\ncount = 1\n", "s.toml:1: fault: delay takes a whole number from 0 to 60000"},
        {"seed = -1\n[[fault]]\ntarget = \"232\"\nfault = \"silent\"\ncount = 1\n", "s.toml:1: 'seed' must be a whole number from 0 to 4294967295"},
        {"loop = true\n[[value]]\ntarget = \"232:1\"\nshape = \"hold\"\n", "s.toml:1: a looping scenario needs a 'length' or entries with an end"},
        {"[[value]\n", "s.toml:1: Error while parsing table header: expected ']', saw '\\n'"},
        {"seed = 1\n", "s.toml:1: no [[value]], [[fault]], [[replay]] or [turnaround] entries"},
        {"[turnaround]\n\"485:5\" = \"40..20\"\n", "s.toml:2: turnaround: give MIN..MAX or MS, 0 to 60000 ms"},
        {"[turnaround]\n\"232:1\" = 5\n", "s.toml:2: turnaround: '232:1' is not 232 or 485:ADDR"},
        {"loop = true\nlength = 1e-6\n[[fault]]\ntarget = \"232\"\nfault = \"silent\"\ncount = 1\n",
         "s.toml:2: a loop must last at least 0.1 s"},
        {"loop = true\n[[fault]]\ntarget = \"232\"\nfault = \"silent\"\nfor = 0.01\n",
         "s.toml:1: a loop must last at least 0.1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(ParseScenario(c.text, "s.toml", error));
        EXPECT_EQ(c.error, error);
    }
}

// Device response times while the scenario runs, as ranges or whole ms.
TEST(ScenarioFile, TurnaroundsByTarget)
{
    const Scenario s = Parse("[turnaround]\n\"232\" = 15\n\"485:7\" = \"20..40\"\n");
    ASSERT_EQ(2u, s.turnarounds.size());
    EXPECT_EQ(232, s.turnarounds[0].first.channel);
    EXPECT_EQ((MsRange {15, 15}), s.turnarounds[0].second);
    EXPECT_EQ(7, s.turnarounds[1].first.address);
    EXPECT_EQ((MsRange {20, 40}), s.turnarounds[1].second);
}

// Expectation files: the examples as shipped, and mistakes refused with
// their line.
TEST(ExpectFile, ExamplesLoadAndMistakesAreRefused)
{
    for (const char* name : {"steady-polling.toml", "silent-device.toml", "clean-requests.toml"}) {
        std::string error;
        const auto rules = LoadExpectations(std::string(PALISOR_EXAMPLES "/expect/") + name, error);
        EXPECT_TRUE(rules && !rules->empty()) << name << ": " << error;
    }
    std::string error;
    const auto rules = ParseExpectations("[[expect]]\ntarget = \"485:7\"\nmax_retries = 3\nreturns_within = 10\n", "e.toml",
                                         error);
    ASSERT_TRUE(rules);
    ASSERT_EQ(2u, rules->size());
    EXPECT_EQ("485:7: no silent spell retried more than 3 times", (*rules)[0].Text());
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[[expect]]\ntarget = \"485:300\"\nno_bad_crc = true\n", "e.toml:2: target '485:300' is none of 232, 485, 485:ADDR (0-255)"},
        {"[[expect]]\ntarget = \"485\"\nmax_retries = 3\n", "e.toml:3: 'max_retries' is about one device: give a target 485:ADDR or 232"},
        {"[[expect]]\ntarget = \"232\"\npolled_every = 0\n", "e.toml:3: 'polled_every' must be a number from above 0 to 86400"},
        {"[[expect]]\ntarget = \"232\"\nno_bad_crc = false\n", "e.toml:3: 'no_bad_crc' takes true"},
        {"[[expect]]\ntarget = \"232\"\n", "e.toml:1: an [[expect]] without a rule"},
        {"seed = 1\n", "e.toml:1: unknown key 'seed' (only [[expect]] tables)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(ParseExpectations(c.text, "e.toml", error));
        EXPECT_EQ(c.error, error);
    }
}

TEST(ScenarioShapes, EachAgainstItsFormula)
{
    const Scenario s = Parse(R"(
[[value]]
target = "232:1"
shape = "const"
value = 300
[[value]]
target = "232:2"
shape = "steps"
values = [1, 2, 3]
every = 2
[[value]]
target = "232:3"
shape = "ramp"
from = 100
to = 200
seconds = 10
[[value]]
target = "232:4"
shape = "sine"
mean = 1000
amplitude = 500
period = 8
[[value]]
target = "232:5"
shape = "drift"
per_minute = 60
)");
    ASSERT_EQ(5u, s.values.size());
    const auto v = [&](int i, double t, double start = 0) { return ShapeValue(s.values[i], t, start, 1, i); };
    EXPECT_EQ(300, v(0, 123));
    EXPECT_EQ(1, v(1, 1.9));
    EXPECT_EQ(2, v(1, 2.0));
    EXPECT_EQ(1, v(1, 6.5)); // round again
    EXPECT_DOUBLE_EQ(150, v(2, 5));
    EXPECT_DOUBLE_EQ(200, v(2, 25)); // stays at its end
    EXPECT_NEAR(1500, v(3, 2), 1e-9);
    EXPECT_NEAR(500, v(3, 6), 1e-9);
    EXPECT_DOUBLE_EQ(40, v(4, 30, 10));
    EXPECT_EQ("12c", ValueText(300, 232));
    EXPECT_EQ("ffff", ValueText(1e9, 232));
    EXPECT_EQ("0", ValueText(-4, 485));
    EXPECT_EQ("7fffffff", ValueText(1e12, 485));
}

TEST(ScenarioShapes, NoiseAndCsv)
{
    TempFolder folder;
    WriteFileText(folder.path() + "/day.csv", "seconds,value\n0,10\n60,20\r\n120,15\n");
    const std::string text = R"(
seed = 7
[[value]]
target = "485:5"
shape = "noise"
mean = 1000
spread = 50
[[value]]
target = "232:1"
shape = "csv"
file = "day.csv"
speed = 60
)";
    const Scenario s = Parse(text, folder.path() + "/s.toml");
    double low = 1e9, high = -1e9;
    for (int i = 0; i < 200; ++i) {
        const double n = ShapeValue(s.values[0], i * 0.1, 0, s.seed, 0);
        low = std::min(low, n);
        high = std::max(high, n);
        EXPECT_EQ(n, ShapeValue(s.values[0], i * 0.1 + 0.05, 0, s.seed, 0)); // one value per tenth of a second
    }
    EXPECT_GE(low, 950);
    EXPECT_LE(high, 1050);
    EXPECT_GT(high - low, 50); // it does move
    EXPECT_NE(ShapeValue(s.values[0], 3.3, 0, 8, 0), ShapeValue(s.values[0], 3.3, 0, 7, 0));
    const auto csv = [&](double t) { return ShapeValue(s.values[1], t, 0, 1, 1); };
    EXPECT_EQ(10, csv(0.5));  // 30 s of the recording
    EXPECT_EQ(20, csv(1.0));
    EXPECT_EQ(15, csv(100));  // holds its last row
}

TEST(ScenarioRun, TimelineUntilLoopHoldAndFaults)
{
    const Scenario s = Parse(R"(
length = 10
loop = true
[[value]]
target = "232:1"
shape = "ramp"
from = 0
to = 100
seconds = 4
until = 4
[[value]]
target = "232:1"
at = 4
until = 8
shape = "hold"
[[value]]
target = "485:9"
at = 2
shape = "const"
value = 16
[[fault]]
target = "485:9"
at = 5
for = 2
fault = "silent"
)");
    const auto t0 = Clock::time_point {} + 1h;
    ScenarioRun run(s, t0);
    const std::string stored = "2a"; // 42
    const ValueTarget ch1 {232, 1}, dev9 {485, 9};
    EXPECT_EQ("19", run.Text(ch1, t0 + 1s, stored));                   // 25
    EXPECT_EQ("64", run.Text(ch1, t0 + 6s, stored));                   // held at the ramp's end
    EXPECT_FALSE(run.Text(ch1, t0 + 9s, stored));                      // after until: the stored text
    EXPECT_FALSE(run.Text(dev9, t0 + 1s, stored));
    EXPECT_EQ("10", run.Text(dev9, t0 + 3s, stored));
    EXPECT_EQ("32", run.Text(ch1, t0 + 12s, stored));                  // the second pass: 50
    EXPECT_EQ(2u, run.Targets().size());

    EXPECT_TRUE(run.TakeDueFaults(t0 + 4s).empty());
    auto due = run.TakeDueFaults(t0 + 5500ms);
    ASSERT_EQ(1u, due.size());
    EXPECT_EQ(t0 + 5s, due[0].due); // its for= runs from when it was due
    EXPECT_TRUE(run.TakeDueFaults(t0 + 9s).empty());
    // Passes 2 and 3 went by without a poll: the fault is due once, at its
    // latest moment.
    due = run.TakeDueFaults(t0 + 36s);
    ASSERT_EQ(1u, due.size());
    EXPECT_EQ(t0 + 35s, due[0].due);

    // Hold with nothing before it starts from the stored value; one seed,
    // one run.
    const Scenario held = Parse("[[value]]\ntarget = \"232:2\"\nshape = \"hold\"\n");
    EXPECT_EQ("2a", ScenarioRun(held, t0).Text({232, 2}, t0 + 1s, "2a"));
    const Scenario noisy = Parse("seed = 3\n[[value]]\ntarget = \"232:2\"\nshape = \"noise\"\nmean = 500\nspread = 100\n");
    ScenarioRun a(noisy, t0), b(noisy, t0 + 1s);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(a.Text({232, 2}, t0 + i * 130ms, "0"), b.Text({232, 2}, t0 + 1s + i * 130ms, "0"));
}


// Files no user means but a careless generator or a hostile one writes: each
// is refused with its line, before the TOML reader could overflow its stack
// (a key of 200,000 dotted parts did) or a poll could slow down with the
// file's size.
TEST(ScenarioFile, HostileFilesAreRefusedWithTheirLine)
{
    const std::string fault = "[[fault]]\ntarget = \"232\"\nfault = \"silent\"\ncount = 1\n";
    std::string deepKey = fault + "a", deepHeader = fault + "[a", deepInline = fault + "x = { b = 1, a";
    for (int i = 0; i < 200000; ++i) {
        deepKey += ".a";
        deepHeader += ".a";
        deepInline += ".a";
    }
    deepKey += " = 1\n";
    deepHeader += "]\n";
    deepInline += " = 1 }\n";
    // Dots in strings, comments and values are no key's parts.
    const std::string dots(500, '.');
    const std::string harmless = "seed = 1.0\n\"" + dots + "\" = 1\nm = '''x\n" + dots + "'''\n# " + dots + "\n" + fault;
    std::string holds;
    for (std::size_t i = 0; i <= kMaxEntriesPerTarget; ++i)
        holds += "[[value]]\ntarget = \"485:5\"\nshape = \"hold\"\nat = " + std::to_string(i) + "\n";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {deepKey, "s.toml:5: a key of more than 32 dotted parts"},
        {deepHeader, "s.toml:5: a key of more than 32 dotted parts"},
        {deepInline, "s.toml:5: a key of more than 32 dotted parts"},
        {harmless, "s.toml:2: unknown key '" + dots + "' in the file"},
        // The reader's test for blanks met characters (é, 、, 。) for which
        // it was undefined (seen under UBSan); its copy here answers.
        {fault + "值、 = 1\n", "s.toml:5: Error while parsing root table: expected keys, tables, whitespace or comments, saw '值'"},
        {fault + "[\"温度。\"]\nx = \"\"\"a \\\n  。é\"\"\"\n", "s.toml:5: unknown key '温度。' in the file"},
        {"\xEF\xBB\xBF# 温度、湿度。\nname = \"température。\"\n" + fault, "s.toml:2: unknown key 'name' in the file"},
        {holds, "s.toml:" + std::to_string(4 * kMaxEntriesPerTarget + 1)
                    + ": more than 1000 [[value]] entries for one target (a csv shape holds a long series)"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseScenario(c.text, "s.toml", error));
        EXPECT_EQ(c.error, error);
    }
}

// A chain of holds, each starting from the one before: worked out at load,
// the same values as a hold of a hold of a ramp's end.
TEST(ScenarioRun, ChainedHoldsAndDriftsStartWhereTheLastEnded)
{
    std::string text = "[[value]]\ntarget = \"232:3\"\nshape = \"ramp\"\nfrom = 0\nto = 100\nseconds = 1\nuntil = 1\n";
    for (int i = 1; i < 900; ++i)
        text += "[[value]]\ntarget = \"232:3\"\nshape = \"hold\"\nat = " + std::to_string(i) + "\n";
    text += "[[value]]\ntarget = \"232:3\"\nshape = \"drift\"\nper_minute = 60\nat = 900\n";
    text += "[[value]]\ntarget = \"232:4\"\nshape = \"drift\"\nper_minute = 60\nat = 2\nuntil = 4\n"
            "[[value]]\ntarget = \"232:4\"\nshape = \"hold\"\nat = 4\n";
    const auto t0 = Clock::time_point {} + 1h;
    const ScenarioRun run(Parse(text), t0);
    EXPECT_EQ("64", run.Text({232, 3}, t0 + 500s, "0")); // the ramp's end, held 899 times
    EXPECT_EQ("69", run.Text({232, 3}, t0 + 905s, "0")); // then drifting 1 a second
    EXPECT_FALSE(run.Text({232, 4}, t0 + 1s, "a"));
    EXPECT_EQ("b", run.Text({232, 4}, t0 + 3s, "a"));   // drift from the stored text
    EXPECT_EQ("c", run.Text({232, 4}, t0 + 100s, "a")); // held where the drift ended
    EXPECT_EQ("d", run.Text({232, 4}, t0 + 100s, "b")); // still resting on the stored text
}

// A looping fault on an address nobody polls is never used up: each pass
// replaces its own, so the table holds one per entry, however long the run.
TEST(ScenarioDriver, ALoopsUnusedFaultIsArmedOncePerEntry)
{
    const Scenario s = Parse("loop = true\nlength = 0.5\n[[fault]]\ntarget = \"485:9\"\nfault = \"silent\"\ncount = 3\n"
                             "[[fault]]\ntarget = \"232\"\nat = 0.25\nfault = \"badcrc\"\ncount = 1\n");
    const auto t0 = Clock::time_point {} + 1h;
    ScenarioDriver driver(s, t0);
    FaultTable faults;
    for (int i = 1; i <= 400; ++i)
        driver.ArmDue(faults, t0 + i * 300ms);
    EXPECT_EQ(2u, faults.Armed(t0 + 120s).size());
    driver.ClearArmed(faults);
    EXPECT_TRUE(faults.Armed(t0 + 120s).empty());
}

// The examples users copy load as they are: every one of them, and a few
// values that show each does what its comment says.
TEST(ScenarioExamples, EveryExampleLoads)
{
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PALISOR_EXAMPLE_SCENARIOS)) {
        if (entry.path().extension() != ".toml")
            continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        std::string error;
        EXPECT_TRUE(LoadScenario(entry.path().string(), error)) << error;
    }
    EXPECT_GT(files, 0) << "no examples found in " << PALISOR_EXAMPLE_SCENARIOS;
}

TEST(ScenarioExamples, DoWhatTheySay)
{
    const std::string folder = PALISOR_EXAMPLE_SCENARIOS;
    const auto load = [&](const char* name) {
        std::string error;
        auto s = LoadScenario(folder + "/" + name, error);
        EXPECT_TRUE(s) << error;
        return s ? *s : Scenario {};
    };
    const auto text = [](const Scenario& s, ValueTarget target, double seconds) {
        const Clock::time_point start {};
        ScenarioRun run(s, start);
        return run.Text(target, start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
                        "0")
            .value_or("none");
    };
    const Scenario level = load("level-through-alarm.toml");
    EXPECT_EQ("9c4", text(level, {232, 3}, 225));       // through the alarm at 2500
    EXPECT_EQ("bb8", text(level, {232, 3}, 400));       // above it
    EXPECT_EQ("9c4", text(level, {232, 3}, 555));       // back through it
    EXPECT_EQ("9c4", text(level, {232, 3}, 900 + 225)); // and again next round

    const Scenario frozen = load("noisy-then-frozen.toml");
    const std::string last = text(frozen, {232, 5}, 239.95);
    EXPECT_EQ(last, text(frozen, {232, 5}, 240));
    EXPECT_EQ(last, text(frozen, {232, 5}, 3600));

    const Scenario incident = load("incident-replay.toml");
    ASSERT_EQ(2u, incident.replays.size());
    int unanswered = 0, badCrc = 0;
    for (const RecordedExchange& e : incident.replays[0].recording->exchanges)
        unanswered += !e.reply;
    for (const RecordedExchange& e : incident.replays[1].recording->exchanges)
        badCrc += e.reply && !EndsInCrc16Modbus(e.reply->data(), static_cast<std::uint16_t>(e.reply->size()));
    EXPECT_EQ(4, unanswered); // 5 drops out for four polls
    EXPECT_EQ(2, badCrc);     // 7's two bad frames

    const Scenario dropout = load("device-dropout.toml");
    ASSERT_EQ(1u, dropout.faults.size());
    EXPECT_EQ(30, dropout.faults[0].at);
    EXPECT_EQ(60s, *dropout.faults[0].fault.lasts);

    const Scenario day = load("day-replay.toml");
    EXPECT_EQ(1440, day.Length().value_or(0));
    EXPECT_EQ(text(day, {232, 1}, 0), text(day, {232, 1}, 1440)); // the day starts again
}

} // namespace
