#include "control/automation.h"

#include "responders/panel_replies.h"
#include "serial/channel_link.h"
#include "settings/file_io.h"

std::unique_ptr<Automation> Automation::Create(const AutomationOptions& options, Panel& panel, PanelReplies& replies,
                                             std::string& error)
{
    std::unique_ptr<EventLog> log;
    if (!options.eventsPath.empty() && !(log = EventLog::Open(options.eventsPath, error, options.say)))
        return nullptr;
    std::unique_ptr<ControlServer> server;
    if (!options.controlPath.empty() && !(server = ControlServer::Listen(options.controlPath, error)))
        return nullptr;
    std::unique_ptr<Automation> automation(new Automation(panel, replies, std::move(log)));
    automation->m_server = std::move(server);
    automation->m_statsPath = options.statsPath;
    automation->m_measure = options.measure;
    automation->m_say = options.say;
    if (!options.scenarioPath.empty() && !(error = automation->m_scenario.Load(options.scenarioPath)).empty())
        return nullptr;
    return automation;
}

Automation::Automation(Panel& panel, PanelReplies& replies, std::unique_ptr<EventLog> log)
    : m_replies(replies), m_scenario(panel, m_stage),
      m_recorder(std::move(log), [this](PollEvent::Clock::time_point t) { return m_scenario.Elapsed(t); }),
      m_core(panel, replies, m_faults, m_recorder, m_scenario)
{
    // One seed for the run: the lines' turnarounds and collisions follow it
    // as the faults' draws do (each line its own sequence).
    m_scenario.SetTurnaroundHandler([&replies](const FaultTarget& target, std::optional<MsRange> range) {
        const bool on232 = target.channel == 232;
        replies.Link(on232 ? PollAnswerer::Line::k232 : PollAnswerer::Line::k485).SetTurnaround(on232 ? -1 : target.address, range);
    });
    m_scenario.SetReplayHandler([&replies](std::shared_ptr<ReplaySource> replays) { replies.SetReplaySource(std::move(replays)); });
    m_stage.SetReseeded([&replies](unsigned seed) {
        replies.Link(PollAnswerer::Line::k232).Reseed(seed);
        replies.Link(PollAnswerer::Line::k485).Reseed(seed + 1);
    });
}

Automation::~Automation()
{
    // The backend's figures at the end, once the ports are closed: every
    // poll is in them.
    if (!m_statsPath.empty() && !WriteWholeFile(m_statsPath, m_recorder.Figures().Json() + "\n") && m_say)
        m_say("cannot write the figures to " + m_statsPath);
    m_recorder.Stop(); // no client stays in a wait
    m_server.reset();
    m_scenario.Stop();
    Detach();
}

void Automation::Attach()
{
    m_replies.SetFrameStage(&m_stage);
    // Only a control client or the event log reads the recorder; without
    // them a poll should cost no event to build, lock and hand on.
    m_replies.SetObserver(Observer());
    if (m_server && !m_attached)
        m_server->Start([this](const std::string& line) { return m_core.Execute(line); });
    m_attached = true;
}

PollObserver* Automation::Observer()
{
    return m_server || m_recorder.HasLog() || !m_statsPath.empty() || m_measure ? &m_recorder : nullptr;
}

void Automation::Detach()
{
    // Lets the destructor call this after an explicit Detach.
    if (!m_attached)
        return;
    m_replies.SetObserver(nullptr);
    m_replies.SetFrameStage(nullptr);
    m_attached = false;
}
