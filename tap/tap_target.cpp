#include "tap/tap_target.h"

#include "responders/channel_wiring.h"
#include "serial/port_map.h"
#include "settings/settings.h"

namespace {

const char* LineName(Channel channel)
{
    return channel == Channel::k232 ? "232" : "485";
}

const char* PortKey(Channel channel)
{
    return channel == Channel::k232 ? "PORT_232" : "PORT_485";
}

// COMn as [Ports] maps it; any other text is a device value as it stands.
std::string DeviceOf(const std::string& text, std::string& error)
{
    if (text.compare(0, 3, "COM") != 0 || text.size() == 3)
        return text;
    const int port = StoredPortNumber(text.substr(3));
    if (port == 0)
        return text; // a path that happens to begin with COM
    std::string device = ComPortPath(port);
    if (device.empty())
        error = "--tap " + text + ": COM" + std::to_string(port) + " has no device";
    return device;
}

} // namespace

std::vector<TapTarget> ResolveTaps(const std::vector<std::string>& values, std::string& error)
{
    const bool stored[] = {!ReadSetting("PORT_232").empty(), !ReadSetting("PORT_485").empty()};
    std::vector<TapTarget> taps;
    for (const std::string& value : values) {
        TapTarget tap;
        std::string device = value;
        if (value.compare(0, 4, "232=") == 0 || value.compare(0, 4, "485=") == 0) {
            tap.channel = value[0] == '2' ? Channel::k232 : Channel::k485;
            device = value.substr(4);
        } else if (stored[0] && stored[1]) {
            error = "--tap " + value + ": both lines store a port (PORT_232, PORT_485); name the one to tap, as "
                    "--tap 232=" + value + " or --tap 485=" + value;
            return {};
        } else if (stored[0] || stored[1]) {
            tap.channel = stored[0] ? Channel::k232 : Channel::k485;
        } else {
            error = "--tap " + value + ": conn.ini stores no port for either line (PORT_232, PORT_485)";
            return {};
        }
        const char* line = LineName(tap.channel);
        if (!stored[tap.channel == Channel::k232 ? 0 : 1]) {
            error = std::string("--tap ") + value + ": " + PortKey(tap.channel) + " stores no port, so the " + line +
                    " line has no backend side to tap";
            return {};
        }
        if (device.empty()) {
            error = std::string("--tap ") + value + " names no device";
            return {};
        }
        tap.device = DeviceOf(device, error);
        if (!error.empty())
            return {};
        for (const TapTarget& earlier : taps)
            if (earlier.channel == tap.channel) {
                error = std::string("--tap is given twice for the ") + line + " line";
                return {};
            }
        if (tap.device == ComPortPath(StoredPortNumber(ReadSetting(PortKey(tap.channel))))) {
            error = std::string("--tap ") + value + ": that is the " + line + " line's own port";
            return {};
        }
        taps.push_back(std::move(tap));
    }
    return taps;
}
