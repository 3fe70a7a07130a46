#pragma once
#include "settings/profile_file.h"
#include "settings/settings.h"

#include <chrono>
#include <functional>

// Every settings write of the program goes through here, one at a time: two
// channels answering at once never tear conn.ini or lose each other's keys.
// A save put off (someone else is writing the file) is made by a worker
// once the file has settled, without waiting for another save.
// `newest` as SaveSettingsNow's.
SaveOutcome SaveSettings(const ProfileEntries& entries, bool newest = false);

// Runs `step`, which may save, while no other save runs: when `step` works
// out what to save and saves it, saves land in the order they were worked out.
void WithSavesHeld(const std::function<void()>& step);

// Before the program ends: makes the saves still put off, waiting up to
// `within` for the file to settle. True when none is left.
bool FinishSettingsSaves(std::chrono::milliseconds within = std::chrono::seconds(4));
