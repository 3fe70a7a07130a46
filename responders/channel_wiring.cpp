#include "responders/channel_wiring.h"

#include "settings/settings.h"
#include "settings/stored_fields.h"

#include <algorithm>
#include <cstdlib>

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
    return (n >= 1 && n <= 255 && std::to_string(n) == stored) ? n : 0;
}

void AttachChannels(const LogPane& pane232, const LogPane& pane485, const MainWindow& window)
{
    g_link232.SetLogPane(pane232);
    g_link232.SetMainWindow(window);
    g_link485.SetLogPane(pane485);
    g_link485.SetMainWindow(window);
}

void DetachChannels()
{
    for (CChannelLink* link : {&g_link232, &g_link485}) {
        link->ClosePort();
        link->SetLogPane({});
        link->SetMainWindow({});
    }
}

void OpenChannel(Channel channel, const std::string& listText)
{
    const ChannelParts parts = PartsOf(channel);
    parts.link.OpenPort(std::atoi(listText.c_str()), parts.readCallback);
    parts.link.NoteSettingsWrite(WriteSetting(parts.portKey, listText));
}

std::vector<int> PortListEntries(const std::vector<int>& found, const std::string& stored)
{
    std::vector<int> entries = found;
    const int port = StoredPortNumber(stored);
    if (port != 0 && std::find(entries.begin(), entries.end(), port) == entries.end())
        entries.insert(std::upper_bound(entries.begin(), entries.end(), port), port);
    return entries;
}

void StartChannel(Channel channel, const std::string& stored, const std::vector<int>& found)
{
    const int port = StoredPortNumber(stored);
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
    parts.link.KeepTrying(port, parts.readCallback);
    return false;
}

void OnReplyMessage(const DialogFields& fields, unsigned message, std::intptr_t lParam)
{
    if (message == WM_SEND_232)
        SendReply232(fields, g_link232);
    else if (message == WM_SEND_485)
        SendReply485(fields, g_link485, static_cast<int>(lParam));
}

void LoadStoredFields(const DialogFields& fields)
{
    for (const StoredField& f : StoredFieldTable())
        fields.pfnSetText(fields.owner, f.controlId, ReadSetting(f.key));
}
