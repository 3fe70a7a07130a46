#include "serial/port_map.h"

#include "settings/file_io.h"
#include "settings/profile_file.h"
#include "settings/settings.h"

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
