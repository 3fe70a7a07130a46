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
#include "control/expectations.h"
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
    // The stored values are in the panel before a port opens: the first
    // poll is answered from them, on its reader thread.
    responder.ui.RunHere([&] {
        AttachChannels(responder.log232, responder.log485, responder.ui, responder.replies);
        responder.replies.Load();
        automation->Attach();
        failure = OpenStoredPorts(options.keepGoing);
        if (!failure.empty())
            DetachChannels();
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
    responder.ui.RunHere([] { DetachChannels(); });
    const int status = expectations.empty() ? 0 : JudgeExpectations(expectations, *automation, options.junitPath);
    automation.reset(); // after the ports: no reader is left to use it
    return status;
}
