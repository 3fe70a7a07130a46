#include "headless/watched_replies.h"

#include "responders/channel_wiring.h"
#include "responders/settings_saves.h"

// The file's stamp is remembered before each load, so a change made during
// the load is seen at the next look.
void WatchedReplies::Load()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    WithSavesHeld([&] {
        m_watch.Remember();
        g_panel.LoadStored();
    });
}

void WatchedReplies::Request(unsigned message, std::intptr_t lParam, ReceivedChunk chunk)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Read and taken between two saves: a save (a set, one put off) is never
    // undone by a reading older than it.
    WithSavesHeld([&] {
        if (m_watch.Changed()) { // edited by someone else, or saved by us: the file is the panel
            m_watch.Remember();
            g_panel.TakeOutsideEdits(ReadSettingsFile());
        }
    });
    g_replies.Request(message, lParam, chunk);
}
