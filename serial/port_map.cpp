/*
 * Resolves COM numbers to device paths, recognises virtual ports and works out the burst gap.
 * Nothing is cached: a single lookup reads the settings file afresh, while LoadComPortMap resolves
 * all its numbers against one copy, so its entries agree with each other.
 */
#include "serial/port_map.h"

#include "settings/file_io.h"
#include "settings/profile_file.h"
#include "settings/settings.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

constexpr const char* kPortsSection = "Ports";

std::string Resolve(const std::optional<ProfileText>& profile, int n)
{
    if (n < kFirstComPort || n > kLastComPort)
        return {};
    if (profile) {
        // A mapping that is found wins even when it is empty, which is how a number is left
        // without a device.
        if (auto mapped = profile->Get(kPortsSection, "COM" + std::to_string(n)))
            return *mapped;
    }
    return DefaultComPortPath(n);
}

std::optional<ProfileText> LoadProfile()
{
    if (auto content = ReadWholeFile(SettingsFilePath()))
        return ProfileText(*content);
    return std::nullopt;
}

} // namespace

namespace {
const std::string kVirtualPrefix = "pty:";
}

bool IsVirtualPortPath(const std::string& device)
{
    // A path shorter than the prefix simply compares unequal.
    return device.compare(0, kVirtualPrefix.size(), kVirtualPrefix) == 0;
}

std::string VirtualPortLink(const std::string& device)
{
    return IsVirtualPortPath(device) ? device.substr(kVirtualPrefix.size()) : std::string();
}

std::string DeviceDisplayName(const std::string& device)
{
    return IsVirtualPortPath(device) ? VirtualPortLink(device) + " (virtual)" : device;
}

std::string ComPortPath(int n)
{
    return Resolve(LoadProfile(), n);
}

std::chrono::milliseconds ConfiguredBurstGap(const LineSettings& line)
{
    // A burst of a USB adapter's latency timer, but never less than four
    // characters: at 1200 baud a request's own bytes are 9 ms apart.
    const auto floor = std::chrono::ceil<std::chrono::milliseconds>(line.CharacterTime() * 4);
    // At 1200 8N1 a character takes 8.33 ms, so four round up to 34 ms: a configured 0 becomes 34,
    // the default 50 stays.
    return std::max(floor, ConfiguredBurstGapMs());
}

std::chrono::milliseconds ConfiguredBurstGapMs()
{
    constexpr long kDefaultMs = 50, kMostMs = 1000;
    const auto profile = LoadProfile();
    const auto text = profile ? profile->Get("Line", "BurstGapMs") : std::nullopt;
    if (!text || text->empty())
        return std::chrono::milliseconds(kDefaultMs);
    char* end = nullptr;
    const long ms = std::strtol(text->c_str(), &end, 10);
    // The whole text must be a number: "50ms" stops at 'm' and counts as unset.
    if (*end != '\0' || ms < 0)
        return std::chrono::milliseconds(kDefaultMs); // not a number: as if unset
    // A number too large for long comes back from strtol as its maximum and is capped here as
    // well.
    return std::chrono::milliseconds(std::min(ms, kMostMs));
}

ComPortMap LoadComPortMap()
{
    const auto profile = LoadProfile();
    ComPortMap map;
    for (int n = kFirstComPort; n <= kLastComPort; ++n)
        map[n - 1] = Resolve(profile, n);
    return map;
}
