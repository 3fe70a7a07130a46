#pragma once
#include "scenario/scenario.h"

// The raw value an entry gives `t` seconds after its start (t >= 0), before
// it is kept within what the reply can carry. `startValue` is the target's
// value when the entry started (hold, drift); `seed` and `entryIndex` make
// noise the same on every run.
double ShapeValue(const ValueEntry& entry, double t, double startValue, unsigned seed, std::size_t entryIndex);

// The field's text for a raw value: rounded, kept within the reply (232: 0 to
// FFFF; 485: 0 to 7FFFFFFF), in hexadecimal as the fields take it.
std::string ValueText(double value, int channel);
