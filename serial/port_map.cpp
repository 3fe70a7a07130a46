#include "port_map.h"

#include "../app/profile_file.h"
#include "../app/settings.h"

#include <optional>

namespace {

constexpr const char* kPortsSection = "Ports";

std::string Resolve(const std::optional<ProfileText>& profile, int n)
{
    if (n < kFirstComPort || n > kLastComPort)
        return {};
    if (profile) {
        if (auto mapped = profile->Get(kPortsSection, "COM" + std::to_string(n)))
            return *mapped;
    }
    return DefaultComPortPath(n);
}

std::optional<ProfileText> LoadProfile()
{
    if (auto content = ReadWholeFile(kSettingsFile))
        return ProfileText(*content);
    return std::nullopt;
}

} // namespace

std::string DefaultComPortPath(int n)
{
    struct Range {
        int first;
        const char* prefix;
    };
    static const Range kRanges[] = {{1, "/dev/ttyS"}, {33, "/dev/ttyUSB"}, {65, "/dev/ttyACM"}};
    for (const Range& r : kRanges)
        if (n >= r.first && n < r.first + 32)
            return r.prefix + std::to_string(n - r.first);
    return {};
}

std::string ComPortPath(int n)
{
    return Resolve(LoadProfile(), n);
}

ComPortMap LoadComPortMap()
{
    const auto profile = LoadProfile();
    ComPortMap map;
    for (int n = kFirstComPort; n <= kLastComPort; ++n)
        map[n - 1] = Resolve(profile, n);
    return map;
}
