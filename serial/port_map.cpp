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

namespace {
const std::string kListenPrefix = "tcp-listen:";
const std::string kConnectPrefix = "tcp-connect:";

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

bool IsTcpEndpointPath(const std::string& device)
{
    return StartsWith(device, kListenPrefix) || StartsWith(device, kConnectPrefix);
}

std::string TcpEndpointAddress::Text() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(listen ? "tcp-listen " : "tcp-connect ") + (v6 ? "[" + host + "]" : host) + ":"
         + std::to_string(port);
}

std::optional<TcpEndpointAddress> ParseTcpEndpoint(const std::string& device, std::string& error)
{
    TcpEndpointAddress address;
    address.listen = StartsWith(device, kListenPrefix);
    if (!address.listen && !StartsWith(device, kConnectPrefix)) {
        error = "\"" + device + "\" is no TCP endpoint (tcp-listen:HOST:PORT or tcp-connect:HOST:PORT)";
        return std::nullopt;
    }
    const std::string rest = device.substr((address.listen ? kListenPrefix : kConnectPrefix).size());
    std::string portText = rest;
    address.host = "127.0.0.1";
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':' || close == 1) {
            error = "\"" + device + "\" has no [IPv6 address]:PORT after the colon";
            return std::nullopt;
        }
        address.host = rest.substr(1, close - 1);
        portText = rest.substr(close + 2);
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string::npos) {
        address.host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        if (address.host.empty() || address.host.find(':') != std::string::npos) {
            error = "\"" + device + "\" names no host before the port (write HOST:PORT, an IPv6 address in brackets)";
            return std::nullopt;
        }
    }
    const bool digits = !portText.empty() && portText.size() <= 5
                     && portText.find_first_not_of("0123456789") == std::string::npos;
    const long port = digits ? std::strtol(portText.c_str(), nullptr, 10) : 0;
    // A listener on port 0 takes a free one the system picks (shown once bound).
    if (!digits || port < (address.listen ? 0 : 1) || port > 65535) {
        error = "\"" + device + "\" names no TCP port from 1 to 65535" + (address.listen ? " (or 0: any free one)" : "");
        return std::nullopt;
    }
    address.port = static_cast<int>(port);
    return address;
}

std::string DeviceDisplayName(const std::string& device)
{
    if (IsTcpEndpointPath(device)) {
        std::string error;
        const auto address = ParseTcpEndpoint(device, error);
        return address ? address->Text() : device;
    }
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
