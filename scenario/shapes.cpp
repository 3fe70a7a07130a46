#include "scenario/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Noise takes a new value every tenth of a second: the same elapsed time
// gives the same value on every run.
constexpr double kNoiseTicksPerSecond = 10;

// A well-mixed 64-bit hash (splitmix64) of the run's seed, the entry and the
// tick, as a number in [0, 1).
double Unit(unsigned seed, std::size_t entry, long long tick)
{
    std::uint64_t x = (static_cast<std::uint64_t>(seed) << 32) ^ (static_cast<std::uint64_t>(entry) << 48)
                    ^ static_cast<std::uint64_t>(tick);
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<double>(x >> 11) / 9007199254740992.0; // 2^53
}

double CsvValue(const ValueEntry& e, double t)
{
    const double at = t * e.speed;
    // The last row at or before `at`; the first row before it comes.
    auto after = std::upper_bound(e.rows.begin(), e.rows.end(), at,
                                  [](double v, const std::pair<double, double>& row) { return v < row.first; });
    return after == e.rows.begin() ? e.rows.front().second : std::prev(after)->second;
}

} // namespace

double ShapeValue(const ValueEntry& e, double t, double startValue, unsigned seed, std::size_t entryIndex)
{
    switch (e.shape) {
    case ShapeKind::Const:
        return e.value;
    case ShapeKind::Steps:
        return e.values[static_cast<std::size_t>(std::floor(t / e.every)) % e.values.size()];
    case ShapeKind::Ramp:
        return e.from + (e.to - e.from) * std::min(t / e.seconds, 1.0);
    case ShapeKind::Sine:
        return e.mean + e.amplitude * std::sin(2 * kPi * t / e.period);
    case ShapeKind::Noise: {
        const auto tick = static_cast<long long>(std::floor(t * kNoiseTicksPerSecond));
        return e.mean + e.spread * (2 * Unit(seed, entryIndex, tick) - 1);
    }
    case ShapeKind::Hold:
        return startValue;
    case ShapeKind::Drift:
        return startValue + e.perMinute * t / 60;
    case ShapeKind::Csv:
        return CsvValue(e, t);
    }
    return 0;
}

std::string ValueText(double value, int channel)
{
    const double most = channel == 232 ? 0xFFFF : 0x7FFFFFFF;
    const double kept = std::isfinite(value) ? std::clamp(std::round(value), 0.0, most) : 0.0;
    char text[16];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(kept));
    return text;
}
