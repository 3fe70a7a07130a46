// Palisor's reply path without a window: the same links, reply routines and
// conn.ini writes as the dialog, with the main thread as the UI thread and a
// plain capped line store for each log pane. Run in a folder with conn.ini,
// like palisor.
#include "headless/ui_task_queue.h"
#include "responders/channel_wiring.h"
#include "settings/settings.h"

#include <csignal>
#include <deque>
#include <map>

namespace {

struct Pane {
    UiTaskQueue* ui;
    std::deque<std::string> lines; // the newest 10,000, like the window's pane
};

struct Responder {
    UiTaskQueue ui;
    Pane pane232 {&ui, {}};
    Pane pane485 {&ui, {}};
    std::map<int, std::string> fields; // by control id, as the dialog's fields
};

DialogFields Fields(Responder& r)
{
    DialogFields f;
    f.owner = &r;
    f.pfnGetText = [](void* owner, int id) { return static_cast<Responder*>(owner)->fields[id]; };
    f.pfnSetText = [](void* owner, int id, const std::string& text) { static_cast<Responder*>(owner)->fields[id] = text; };
    return f;
}

LogPane Hooks(Pane& pane)
{
    LogPane hooks;
    hooks.owner = &pane;
    hooks.pfnInsertLine = [](void* owner, const std::string& line) {
        auto* p = static_cast<Pane*>(owner);
        p->lines.push_back(line);
        if (p->lines.size() > 10000)
            p->lines.pop_front();
    };
    hooks.pfnRunOnUiThread = [](void* owner, std::function<void()> task) {
        static_cast<Pane*>(owner)->ui->Post(std::move(task));
    };
    hooks.pfnRunOnUiThreadLater = [](void* owner, int milliseconds, std::function<void()> task) {
        static_cast<Pane*>(owner)->ui->PostLater(std::chrono::milliseconds(milliseconds), std::move(task));
    };
    return hooks;
}

void PostReplyMessage(void* owner, unsigned message, std::uintptr_t, std::intptr_t lParam)
{
    auto* r = static_cast<Responder*>(owner);
    r->ui.Post([r, message, lParam] { OnReplyMessage(Fields(*r), message, lParam); });
}

} // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    static Responder responder;
    AttachChannels(Hooks(responder.pane232), Hooks(responder.pane485), MainWindow {&responder, &PostReplyMessage});
    OpenStoredPort(Channel::k232, ReadSetting("PORT_232"));
    OpenStoredPort(Channel::k485, ReadSetting("PORT_485"));
    LoadStoredFields(Fields(responder));
    responder.ui.Run();
    DetachChannels();
}
