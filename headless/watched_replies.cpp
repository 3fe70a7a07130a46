#include "headless/watched_replies.h"

#include "headless/console_out.h"
#include "responders/channel_wiring.h"
#include "responders/settings_saves.h"

void WatchedReplies::Load()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    WithSavesHeld([&] {
        const FileText read = ReadSettingsFile();
        m_watch.Took(read);
        g_panel.LoadStored(read);
        WarnOnce(read);
    });
}

ReplyPlan WatchedReplies::Answer(Line line, const ReceivedChunk& request)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Read and taken between two saves: a save (a set, one put off) is
        // never undone by a reading older than it.
        WithSavesHeld([&] {
            if (const auto read = m_watch.Look()) { // edited by someone else: the file is the panel
                g_panel.TakeOutsideEdits(*read);
                WarnOnce(*read);
            }
        });
    }
    return g_replies.Answer(line, request);
}

void WatchedReplies::WarnOnce(const FileText& read)
{
    if (m_warned)
        return;
    const std::string warning = SettingsFileWarning(read);
    if (warning.empty())
        return;
    m_warned = true;
    WriteOut(stderr, "palisor-headless: " + warning + "\n");
}
