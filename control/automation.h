#pragma once
#include "control/control_core.h"
#include "control/control_server.h"
#include "control/poll_recorder.h"
#include "responders/fault_stage.h"
#include "responders/fault_table.h"

#include <memory>
#include <string>

class Panel;
class PanelReplies;

// What drives a running program besides its operator, the same in every
// front end: faults armed on the replies, the control channel (--control
// PATH) for scripts, the event log (--events PATH) and the scenario slot
// (--scenario FILE).
struct AutomationOptions {
    std::string controlPath; // empty: no control channel
    std::string eventsPath;  // empty: no event log
    std::string scenarioPath; // empty: no scenario at start
    std::string statsPath;    // empty: no figures of the backend written at the end
    bool measure = false;     // the backend's figures are kept (for expectations) without the above
    EventLog::Say say;        // told of the event log's losses; may be empty
};

class Automation {
public:
    // Takes the control endpoint and opens the event log; nothing and
    // `error` (one sentence) when either cannot be had.
    static std::unique_ptr<Automation> Create(const AutomationOptions& options, Panel& panel, PanelReplies& replies,
                                             std::string& error);
    // Detaches from the replies; the endpoint goes. Ports must be closed by then.
    ~Automation();
    Automation(const Automation&) = delete;
    Automation& operator=(const Automation&) = delete;

    // UI thread, before any port opens: faults act on the replies, polls are
    // recorded, the control channel takes clients.
    void Attach();
    void Detach();

    FaultTable& faults() { return m_faults; }
    ScenarioSlot& scenario() { return m_scenario; }
    ControlCore& core() { return m_core; }
    BackendFigures& figures() { return m_recorder.Figures(); }
    // Who is told of polls once attached (null: nobody listens, as then
    // the replies tell nobody either).
    PollObserver* Observer();

private:
    Automation(Panel& panel, PanelReplies& replies, std::unique_ptr<EventLog> log);

    PanelReplies& m_replies;
    FaultTable m_faults;
    FaultStage m_stage {m_faults};
    ScenarioSlot m_scenario;
    PollRecorder m_recorder;
    ControlCore m_core;
    std::unique_ptr<ControlServer> m_server;
    std::string m_statsPath;
    bool m_measure = false;
    EventLog::Say m_say;
    bool m_attached = false;
};
