#include "responders/settings_saves.h"

#include "settings/settings.h"

#include <mutex>

namespace {

std::recursive_mutex& SaveMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace

bool SaveSettings(const ProfileEntries& entries)
{
    const std::lock_guard<std::recursive_mutex> lock(SaveMutex());
    return WriteSettings(entries);
}

void WithSavesHeld(const std::function<void()>& step)
{
    const std::lock_guard<std::recursive_mutex> lock(SaveMutex());
    step();
}
