#pragma once
#include "headless/settings_watch.h"
#include "serial/channel_seams.h"

#include <mutex>

// The window-free program's replies: the panel's, except that conn.ini is
// where its values are edited. A change someone else made to the file is
// taken into the panel before the next reply; a save of our own is not a
// change. The looks of both lines take turns, so each sees the file as the
// other left it; the replies themselves do not wait for each other.
class WatchedReplies : public PollAnswerer {
public:
    // The stored values into the panel, and the file as it is now remembered.
    void Load();
    ReplyPlan Answer(Line line, const ReceivedChunk& request) override;

private:
    // What is wrong with the file but still read (a second [Config]), on
    // standard error once a run.
    void WarnOnce(const FileText& read);

    std::mutex m_mutex;
    SettingsWatch m_watch;
    bool m_warned = false;
};
