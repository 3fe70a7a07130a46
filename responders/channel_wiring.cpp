#include "responders/channel_wiring.h"

#include "responders/settings_saves.h"
#include "serial/port_map.h"
#include "settings/settings.h"

#include <cstdlib>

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
    return (n >= 1 && n <= 255 && std::to_string(n) == stored) ? n : 0;
}

void AttachChannels(LogSink& pane232, LogSink& pane485, UiRunner& ui, ReplyRequests& requests)
{
    g_link232.SetLogSink(&pane232);
    g_link485.SetLogSink(&pane485);
    for (CChannelLink* link : {&g_link232, &g_link485}) {
        link->SetUiRunner(&ui);
        link->SetReplyRequests(&requests);
    }
}

void DetachChannels()
{
    for (CChannelLink* link : {&g_link232, &g_link485}) {
        link->ClosePort();
        link->SetLogSink(nullptr);
        link->SetUiRunner(nullptr);
        link->SetReplyRequests(nullptr);
    }
}

void OpenChannel(Channel channel, const std::string& listText)
{
    const ChannelParts parts = PartsOf(channel);
    parts.link.OpenPort(std::atoi(listText.c_str()), parts.readCallback);
    parts.link.NoteSettingsWrite(SaveSettings({{parts.portKey, listText}}));
}

void StartChannel(Channel channel, const std::string& stored, const std::string& listText)
{
    if (listText != stored && StoredPortNumber(stored) != 0)
        OpenStoredPort(channel, stored);
    else
        OpenChannel(channel, listText);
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

void OpenStoredChannels()
{
    g_panel.LoadStored();
    g_replies.Polls().Reset();
    StartChannel(Channel::k232, ReadSetting("PORT_232"), std::string());
    StartChannel(Channel::k485, ReadSetting("PORT_485"), std::string());
}

StartedChannels StartChannels()
{
    g_panel.LoadStored();
    g_replies.Polls().Reset();
    const std::string stored232 = ReadSetting("PORT_232");
    const std::string stored485 = ReadSetting("PORT_485");
    StartedChannels started;
    const ComPortMap map = LoadComPortMap();
    for (int n = kFirstComPort; n <= kLastComPort; ++n) {
        if (!ProbeSerialDevice(map[n - 1]))
            continue;
        const std::string text = std::to_string(n);
        if (text == stored232)
            started.selected232 = static_cast<int>(started.ports.size());
        if (text == stored485)
            started.selected485 = static_cast<int>(started.ports.size());
        started.ports.push_back({text, map[n - 1]});
    }
    // As two Open clicks, except that a stored port the scan did not find
    // keeps its key and is retried.
    auto listText = [&](int selected) { return selected < 0 ? std::string() : started.ports[selected].text; };
    StartChannel(Channel::k232, stored232, listText(started.selected232));
    StartChannel(Channel::k485, stored485, listText(started.selected485));
    return started;
}

void OnReplyMessage(unsigned message, std::intptr_t lParam)
{
    g_replies.Request(message, lParam, {});
}
