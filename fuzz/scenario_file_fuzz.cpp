// The scenario reader against any text: it refuses or accepts, never
// crashes, overflows its stack or hangs; what it accepts runs, and every
// value it gives a field is a text the field rules read back as itself.
//
// Input: the scenario file's text.
#include "responders/value_text.h"
#include "scenario/scenario_driver.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto scenario = ParseScenario(text, "fuzz.toml", error);
    if (!scenario) {
        Check(error.compare(0, 9, "fuzz.toml") == 0);
        return 0;
    }
    using namespace std::chrono_literals;
    const auto t0 = ScenarioRun::Clock::time_point {} + 1h;
    ScenarioDriver driver(*scenario, t0);
    FaultTable faults;
    for (const std::chrono::milliseconds t : {0ms, 250ms, 1000ms, 61000ms, 3600000ms}) {
        for (const ValueTarget& target : driver.run().Targets()) {
            const auto shown = driver.run().Text(target, t0 + t, "12");
            if (!shown)
                continue;
            const long value = ParseValueText(*shown);
            Check(value >= 0 && (target.channel != 232 || value <= 0xFFFF));
        }
        driver.ArmDue(faults, t0 + t);
        Check(faults.Armed(t0 + t).size() <= scenario->faults.size());
    }
    driver.ClearArmed(faults);
    return 0;
}
