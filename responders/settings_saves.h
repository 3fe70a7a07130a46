#pragma once
#include "settings/profile_file.h"

#include <functional>

// Every settings write of the program goes through here, one at a time: two
// channels answering at once never tear conn.ini or lose each other's keys.
bool SaveSettings(const ProfileEntries& entries);

// Runs `step`, which may save, while no other save runs: when `step` works
// out what to save and saves it, saves land in the order they were worked out.
void WithSavesHeld(const std::function<void()>& step);
