#include "headless/watched_replies.h"

#include "responders/channel_wiring.h"

void WatchedReplies::Load()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    g_panel.LoadStored();
    m_watch.Remember();
}

void WatchedReplies::Request(unsigned message, std::intptr_t lParam, ReceivedChunk chunk)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_watch.Changed())
        g_panel.LoadStored(); // edited by someone else: the file is the panel
    g_replies.Request(message, lParam, chunk);
    m_watch.Remember();
}
