#include "responders/channel_wiring.h"

#include "responders/settings_saves.h"
#include "serial/port_map.h"
#include "settings/settings.h"

#include <algorithm>
#include <cstdlib>

// Must stay above g_replies, which is built from it: globals of one source file are constructed in
// the order of their definitions.
Panel g_panel;
PanelReplies g_replies {g_panel, g_link232, g_link485};

namespace {

struct ChannelParts {
    CChannelLink& link;
    PortReadCallback readCallback;
    const char* portKey;
};

ChannelParts PartsOf(Channel channel)
{
    if (channel == Channel::k232)
        return {g_link232, &ReadCallback232, "PORT_232"};
    return {g_link485, &ReadCallback485, "PORT_485"};
}

} // namespace

int StoredPortNumber(const std::string& stored)
{
    const int n = std::atoi(stored.c_str());
    // Turning the number back into text rejects what atoi lets through: "7x" reads as 7, but "7"
    // is not "7x", so the result is 0. "256" fails the range.
    return (n >= 1 && n <= 255 && std::to_string(n) == stored) ? n : 0;
}

void AttachChannels(LogSink& pane232, LogSink& pane485, UiRunner& ui, PollAnswerer& requests)
{
    g_link232.SetLogSink(&pane232);
    g_link485.SetLogSink(&pane485);
    for (CChannelLink* link : {&g_link232, &g_link485}) {
        link->SetUiRunner(&ui);
        link->SetPollAnswerer(&requests);
    }
}

void DetachChannels()
{
    for (CChannelLink* link : {&g_link232, &g_link485}) {
        link->ClosePort();
        link->SetLogSink(nullptr);
        link->SetUiRunner(nullptr);
        link->SetPollAnswerer(nullptr);
    }
    FinishSettingsSaves();
}

void OpenChannel(Channel channel, const std::string& listText)
{
    const ChannelParts parts = PartsOf(channel);
    parts.link.OpenPort(std::atoi(listText.c_str()), parts.readCallback);
    // The text is saved whether or not the port opened, and an empty text is saved as well. The
    // link is told of a failure only for SaveOutcome::Failed.
    parts.link.NoteSettingsWrite(SaveSettings({{parts.portKey, listText}}) != SaveOutcome::Failed);
}

std::vector<int> PortListEntries(const std::vector<int>& found, const std::string& stored)
{
    std::vector<int> entries = found;
    const int port = StoredPortNumber(stored);
    // Needs `found` in ascending order. With 1, 3, 7 found and "5" stored, upper_bound points at 7
    // and the result is 1, 3, 5, 7; a stored "3" adds nothing.
    if (port != 0 && std::find(entries.begin(), entries.end(), port) == entries.end())
        entries.insert(std::upper_bound(entries.begin(), entries.end(), port), port);
    return entries;
}

void StartChannel(Channel channel, const std::string& stored, const std::vector<int>& found)
{
    const int port = StoredPortNumber(stored);
    // With 1 and 3 found, a stored "5" goes to OpenStoredPort and keeps its key, and a stored "3"
    // is opened and saved again. A text that names no port, such as "abc", becomes an Open click
    // on an empty text, which replaces the stored one.
    if (port != 0 && std::find(found.begin(), found.end(), port) == found.end())
        OpenStoredPort(channel, stored);
    else
        OpenChannel(channel, port != 0 ? stored : std::string());
}

bool OpenStoredPort(Channel channel, const std::string& stored)
{
    const ChannelParts parts = PartsOf(channel);
    const int port = StoredPortNumber(stored);
    if (port == 0)
        return false;
    if (parts.link.OpenPort(port, parts.readCallback))
        return true;
    // False therefore covers two cases: a port that is now being retried, and, from the check
    // above, a text that names no port, for which nothing is retried.
    parts.link.KeepTrying(port, parts.readCallback);
    return false;
}

void OpenStoredChannels()
{
    g_panel.LoadStored();
    g_replies.Polls().Reset();
    // With no ports given as found, a valid stored number takes the OpenStoredPort path, so its
    // key is not rewritten.
    StartChannel(Channel::k232, ReadSetting("PORT_232"), {});
    StartChannel(Channel::k485, ReadSetting("PORT_485"), {});
}

namespace {

// One list's entries from the scan, and which of them the stored port is.
std::vector<ListedPort> ListEntries(const std::vector<int>& found, const std::string& stored, const ComPortMap& map,
                                    int& selected)
{
    std::vector<ListedPort> entries;
    for (int n : PortListEntries(found, stored)) {
        // The size before the push is the index this entry will get. If no entry matches,
        // `selected` keeps the caller's value, -1 in a new StartedChannels.
        if (std::to_string(n) == stored)
            selected = static_cast<int>(entries.size());
        entries.push_back({std::to_string(n), map[n - 1]});
    }
    return entries;
}

} // namespace

StartedChannels StartChannels()
{
    g_panel.LoadStored();
    g_replies.Polls().Reset();
    // Both texts are read before either channel starts, because StartChannel may write the keys;
    // the lists and the starts below then work from the same values.
    const std::string stored232 = ReadSetting("PORT_232");
    const std::string stored485 = ReadSetting("PORT_485");
    const ComPortMap map = LoadComPortMap();
    std::vector<int> found;
    // Counting upwards gives `found` the ascending order that PortListEntries relies on. COM n
    // sits at index n - 1 of the map, so COM 3 is map[2].
    for (int n = kFirstComPort; n <= kLastComPort; ++n)
        if (ProbeSerialDevice(map[n - 1]))
            found.push_back(n);
    StartedChannels started;
    started.list232 = ListEntries(found, stored232, map, started.selected232);
    started.list485 = ListEntries(found, stored485, map, started.selected485);
    // As two Open clicks, except that a stored port the scan did not find
    // keeps its key and its list entry, and is retried.
    StartChannel(Channel::k232, stored232, found);
    StartChannel(Channel::k485, stored485, found);
    return started;
}
