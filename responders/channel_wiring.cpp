#include "responders/channel_wiring.h"

#include "settings/settings.h"
#include "settings/stored_fields.h"

#include <cstdlib>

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

void OpenChannel232(const std::string& listText)
{
    OpenLink232(std::atoi(listText.c_str()));
    WriteSetting("PORT_232", listText);
}

void OpenChannel485(const std::string& listText)
{
    OpenLink485(std::atoi(listText.c_str()));
    WriteSetting("PORT_485", listText);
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
