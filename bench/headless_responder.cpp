// Palisor's reply path without the window: the same links, reply routines
// and conn.ini writes, with the main thread standing in for the UI thread and
// a plain capped line store for each log pane. Run in a folder with conn.ini,
// like palisor; it shows what the window itself costs.
#include "app/reply_routines.h"
#include "app/settings.h"
#include "serial/channel_link.h"

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace {

// A task queue drained by one thread: other threads Post, and the thread that called Run executes
// the tasks one at a time in the order posted.
class UiThread {
public:
    void Post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_changed.notify_one();
    }
    [[noreturn]] void Run()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // The predicate covers spurious wake-ups and a task posted before the wait began,
                // whose notification nobody heard.
                m_changed.wait(lock, [&] { return !m_tasks.empty(); });
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            // Runs with the mutex released: a task may itself Post, and other threads can queue
            // more while it works.
            task();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
};

struct Pane {
    UiThread* ui;
    std::deque<std::string> lines; // the newest 10,000, like the window's pane
};

// Both panes hold the address of `ui`, so this object must stay where it was made.
struct Responder {
    UiThread ui;
    Pane pane232 {&ui, {}};
    Pane pane485 {&ui, {}};
    std::map<int, std::string> fields;
};

Responder g_responder;

DialogFields Fields()
{
    DialogFields f;
    f.owner = &g_responder;
    // operator[] adds an empty entry for an id not loaded, so such a field reads as empty text.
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
        // At 10,001 lines the oldest goes, which brings the pane back to 10,000.
        if (p->lines.size() > 10000)
            p->lines.pop_front();
    };
    hooks.pfnRunOnUiThread = [](void* owner, std::function<void()> task) {
        static_cast<Pane*>(owner)->ui->Post(std::move(task));
    };
    return hooks;
}

// The calling thread only queues the reply; the main thread builds it in Run. Any message but
// WM_SEND_232 is answered as 485, the one case that uses lParam.
void PostMessage(void*, unsigned message, std::uintptr_t, std::intptr_t lParam)
{
    g_responder.ui.Post([message, lParam] {
        if (message == WM_SEND_232)
            SendReply232(Fields(), g_link232);
        else
            SendReply485(Fields(), g_link485, static_cast<int>(lParam));
    });
}

void LoadFields()
{
    for (const StoredField& f : StoredFieldTable())
        g_responder.fields[f.controlId] = ReadSetting(f.key);
}

} // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    const MainWindow window {nullptr, &PostMessage};
    g_link232.SetLogPane(Hooks(g_responder.pane232));
    g_link232.SetMainWindow(window);
    g_link485.SetLogPane(Hooks(g_responder.pane485));
    g_link485.SetMainWindow(window);
    OpenLink232(std::atoi(ReadSetting("PORT_232").c_str()));
    OpenLink485(std::atoi(ReadSetting("PORT_485").c_str()));
    // May follow the opening of the ports: replies asked for meanwhile wait in the queue until
    // Run, and find the fields filled.
    LoadFields();
    g_responder.ui.Run();
}
