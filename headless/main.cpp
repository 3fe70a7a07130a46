// palisor-headless: both channels exactly as the window runs them, without a
// window. conn.ini is the panel, standard output the log panes; the main
// thread is the UI thread.
#include "palisor_version.h"
#include "headless/log_queue.h"
#include "headless/options.h"
#include "headless/settings_watch.h"
#include "headless/stdout_log.h"
#include "headless/stdout_sink.h"
#include "headless/stop_signals.h"
#include "headless/ui_task_queue.h"
#include "responders/channel_wiring.h"
#include "serial/port_map.h"
#include "serial/serial_port.h"
#include "serial/std_streams.h"
#include "settings/settings.h"

#include <cstdio>
#include <map>

namespace {

constexpr int kExitStartFailed = 2;

struct Responder {
    UiTaskQueue ui;
    LogQueue log {StdoutSink()}; // both channels' lines, in the order they come
    StdoutLog log232 {"232 ", ui, log};
    StdoutLog log485 {"485 ", ui, log};
    std::map<int, std::string> fields; // by control id, as the dialog's fields
    SettingsWatch watch;

    std::string GetFieldText(int id) const;
    void SetFieldText(int id, const std::string& text);
    DialogFields Fields();
    void Reply(unsigned message, std::intptr_t lParam);
};

std::string Responder::GetFieldText(int id) const
{
    const auto it = fields.find(id);
    return it == fields.end() ? std::string() : it->second;
}

void Responder::SetFieldText(int id, const std::string& text)
{
    fields[id] = text;
}

DialogFields Responder::Fields()
{
    return FieldsOf(*this);
}

void Responder::Reply(unsigned message, std::intptr_t lParam)
{
    if (watch.Changed())
        LoadStoredFields(Fields()); // edited by someone else: the file is the panel
    OnReplyMessage(Fields(), message, lParam);
    watch.Remember(); // our own save is not an edit
}

void PostReplyMessage(void* owner, unsigned message, std::uintptr_t, std::intptr_t lParam)
{
    // Asked from UI work (the receive line just went out): answered at once,
    // in the same turn, as the window's queue would answer it next.
    auto* r = static_cast<Responder*>(owner);
    r->ui.RunOrPost([r, message, lParam] { r->Reply(message, lParam); });
}

int Fail(const std::string& sentence)
{
    std::fprintf(stderr, "palisor-headless: %s\n", sentence.c_str());
    return kExitStartFailed;
}

struct StoredChannel {
    Channel channel;
    const char* key;
    const char* name;
};
const StoredChannel kStoredChannels[] = {{Channel::k232, "PORT_232", "232"}, {Channel::k485, "PORT_485", "485"}};

// Opens the stored ports; an empty string when all is well, else the
// sentence that ends the program.
std::string OpenStoredPorts(bool keepGoing)
{
    int stored = 0;
    for (const StoredChannel& c : kStoredChannels) {
        const std::string text = ReadSetting(c.key);
        if (text.empty())
            continue;
        ++stored;
        const int port = StoredPortNumber(text);
        if (port == 0)
            return std::string(c.key) + " holds \"" + text + "\", which names no COM port (1 to 255)";
        if (OpenStoredPort(c.channel, text) || keepGoing)
            continue;
        const std::string device = ComPortPath(port);
        return "cannot open COM" + text + " (" + (device.empty() ? "no device" : DeviceDisplayName(device)) +
               ") for the " + c.name + " channel: " + ExplainOpenFailure(device);
    }
    if (stored == 0)
        return SettingsFilePath() + " stores no port for either channel (PORT_232, PORT_485)";
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    KeepStandardStreamsOffPorts();
    const HeadlessOptions options = ParseHeadlessOptions(argc, argv);
    if (!options.error.empty())
        return Fail(options.error + " (see --help)");
    if (options.help || options.version) {
        std::fputs(options.help ? HeadlessUsage().c_str() : "palisor-headless " PALISOR_VERSION "\n", stdout);
        return 0;
    }
    if (!options.configPath.empty())
        UseSettingsFile(options.configPath);
    if (const auto problem = CheckSettingsFile(SettingsFilePath()))
        return Fail(*problem);

    StopSignals stopSignals; // before any thread starts
    static Responder responder;
    std::string failure;
    // Start-up is UI work: a poll that comes in meanwhile waits for it and is
    // answered from the loaded values.
    responder.ui.RunHere([&] {
        AttachChannels(responder.log232.Hooks(), responder.log485.Hooks(),
                       MainWindow {&responder, &PostReplyMessage});
        failure = OpenStoredPorts(options.keepGoing);
        if (!failure.empty())
            return DetachChannels();
        LoadStoredFields(responder.Fields());
        responder.watch.Remember();
    });
    if (!failure.empty())
        return Fail(failure);

    stopSignals.Watch([] { responder.ui.Stop(); });
    responder.ui.Run();
    // Ports released, links gone; nothing is written at exit.
    responder.ui.RunHere([] { DetachChannels(); });
    return 0;
}
