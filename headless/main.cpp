// palisor-headless: both channels exactly as the window runs them, without a
// window. conn.ini is where the panel's values are edited, standard output
// the log panes; the main thread is the UI thread.
#include "palisor_version.h"
#include "headless/console_out.h"
#include "headless/entry.h"
#include "headless/log_queue.h"
#include "headless/options.h"
#include "headless/stdout_log.h"
#include "headless/stdout_sink.h"
#include "headless/stop_signals.h"
#include "headless/ui_task_queue.h"
#include "headless/watched_replies.h"
#include "control/automation.h"
#include "control/event_log.h"
#include "control/expectations.h"
#include "tap/tap.h"
#include "tap/tap_target.h"
#include "settings/file_io.h"
#include "responders/channel_wiring.h"
#include "serial/line_settings.h"
#include "serial/port_map.h"
#include "serial/serial_port.h"
#include "serial/std_streams.h"
#include "settings/settings.h"

#include <cstdio>

namespace {

constexpr int kExitStartFailed = 2;

struct Responder {
    UiTaskQueue ui;
    LogQueue log {StdoutSink()}; // both channels' lines, in the order they come
    StdoutLog log232 {"232 ", log};
    StdoutLog log485 {"485 ", log};
    // A tap's device side, beside its line's pane.
    StdoutLog device232 {"232 device ", log};
    StdoutLog device485 {"485 device ", log};
    WatchedReplies replies;
};

int Fail(const std::string& sentence)
{
    WriteOut(stderr, "palisor-headless: " + sentence + "\n");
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

// The taps and their recording; none without --tap.
struct Taps {
    std::unique_ptr<EventLog> record;
    std::vector<std::unique_ptr<Tap>> taps;
    std::vector<Channel> channels;
};

// The taps the options ask for, not yet started; an empty string when all
// is well, else the sentence that ends the program.
std::string MakeTaps(const HeadlessOptions& options, Taps& made)
{
    if (options.taps.empty())
        return {};
    std::string error;
    const std::vector<TapTarget> targets = ResolveTaps(options.taps, error);
    if (!error.empty())
        return error;
    // The recording is an event log of its own: its sentences say which.
    made.record = EventLog::Open(options.recordPath, error, [](const std::string& sentence) {
        WriteOut(stderr, "palisor-headless: --record: " + sentence + "\n");
    });
    if (!made.record)
        return "--record: " + error;
    for (const TapTarget& target : targets) {
        CChannelLink& backend = target.channel == Channel::k232 ? g_link232 : g_link485;
        made.taps.push_back(std::make_unique<Tap>(target.channel, backend, target.device,
                                                  std::chrono::milliseconds(options.tapTimeoutMs),
                                                  [log = made.record.get()](const PollEvent& e) { log->Write(e, std::nullopt); }));
        made.channels.push_back(target.channel);
    }
    return {};
}

} // namespace

// The rules against what the backend did: a line per broken one on standard
// error, the verdicts as JUnit XML when asked; 1 when any broke.
int JudgeExpectations(const std::vector<ExpectRule>& rules, Automation& automation, const std::string& junitPath)
{
    const auto now = BackendFigures::Clock::now();
    const auto verdicts = CheckExpectations(rules, automation.figures(), now);
    int broken = 0;
    for (const ExpectVerdict& v : verdicts)
        if (!v.broken.empty()) {
            ++broken;
            WriteOut(stderr, "palisor-headless: broken: " + v.rule.Text() + ": " + v.broken + "\n");
        }
    const double seconds = std::chrono::duration<double>(now - automation.figures().Since()).count();
    if (!junitPath.empty() && !WriteWholeFile(junitPath, JUnitXml(verdicts, seconds)))
        WriteOut(stderr, "palisor-headless: cannot write " + junitPath + "\n");
    WriteOut(stderr, "palisor-headless: " + std::to_string(verdicts.size() - static_cast<std::size_t>(broken)) + " of " +
                         std::to_string(verdicts.size()) + " expectations held\n");
    return broken ? 1 : 0;
}

int RunHeadless(int argc, char** argv)
{
    // First: a stop request that comes while the program starts is taken
    // once it runs, instead of killing the process on the spot.
    StopSignals stopSignals;
    KeepStandardStreamsOffPorts();
    const HeadlessOptions options = ParseHeadlessOptions(argc, argv);
    if (!options.error.empty())
        return Fail(options.error + " (see --help)");
    if (options.help || options.version) {
        WriteOut(stdout, options.help ? HeadlessUsage() : "palisor-headless " PALISOR_VERSION "\n");
        return 0;
    }
    if (!options.configPath.empty())
        UseSettingsFile(options.configPath);
    if (const auto problem = CheckSettingsFile(SettingsFilePath()))
        return Fail(*problem);
    std::string lineError;
    if (!ReadLineSettings(lineError))
        return Fail(lineError); // no line is opened with a guess

    std::vector<ExpectRule> expectations;
    if (!options.expectPath.empty()) {
        std::string error;
        auto rules = LoadExpectations(options.expectPath, error);
        if (!rules)
            return Fail(error);
        expectations = std::move(*rules);
    }

    std::string failure;
    HeadlessOptions automationOptions = options;
    automationOptions.automation.measure = !expectations.empty();
    automationOptions.automation.say = [](const std::string& sentence) { WriteOut(stderr, "palisor-headless: " + sentence + "\n"); };
    // Before any thread starts: the control socket is made under a umask.
    std::unique_ptr<Automation> automation =
        Automation::Create(automationOptions.automation, g_panel, g_replies, failure);
    if (!automation)
        return Fail(failure);
    static Responder responder;
    Taps taps;
    failure = MakeTaps(options, taps);
    if (!failure.empty()) {
        automation.reset();
        return Fail(failure);
    }
    // The stored values are in the panel before a port opens: the first
    // poll is answered from them, on its reader thread.
    responder.ui.RunHere([&] {
        AttachChannels(responder.log232, responder.log485, responder.ui, responder.replies);
        responder.replies.Load();
        automation->Attach();
        // A tapped line is answered by its device, through the tap; the
        // device side opens first, so a device that is there hears the
        // backend's first request.
        for (std::size_t i = 0; i < taps.taps.size(); ++i) {
            const bool is232 = taps.channels[i] == Channel::k232;
            (is232 ? g_link232 : g_link485).SetPollAnswerer(taps.taps[i].get());
            taps.taps[i]->SetObserver(automation->Observer());
            taps.taps[i]->Start(is232 ? &responder.device232 : &responder.device485, responder.ui);
        }
        failure = OpenStoredPorts(options.keepGoing);
        if (!failure.empty()) {
            DetachChannels();
            taps.taps.clear();
        }
        if (options.forSeconds > 0)
            responder.ui.PostLater(std::chrono::milliseconds(static_cast<long long>(options.forSeconds * 1000)),
                                   [] { responder.ui.Stop(); });
    });
    if (!failure.empty()) {
        automation.reset();
        return Fail(failure);
    }

    stopSignals.Watch([] { responder.ui.Stop(); });
    responder.ui.Run();
    // Ports released, links gone, saves that were put off made.
    // The taps' open exchanges are recorded once no request can come.
    responder.ui.RunHere([&taps] {
        DetachChannels();
        taps.taps.clear();
    });
    taps.record.reset(); // writes what the file takes without waiting
    const int status = expectations.empty() ? 0 : JudgeExpectations(expectations, *automation, options.junitPath);
    automation.reset(); // after the ports: no reader is left to use it
    return status;
}
