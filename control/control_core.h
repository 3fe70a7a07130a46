#pragma once
#include "control/poll_recorder.h"
#include "control/scenario_slot.h"
#include "responders/fault_table.h"
#include "responders/panel.h"
#include "responders/panel_replies.h"
#include "responders/poll_counter.h"

#include <string>

// What the control channel's commands act on: the panel, the poll counts,
// the armed faults. One line in, one JSON line out; a command that is
// refused changes nothing. Any thread (each client has its own).
class ControlCore {
public:
    ControlCore(Panel& panel, PanelReplies& replies, FaultTable& faults, PollRecorder& recorder, ScenarioSlot& scenario)
        : m_panel(panel), m_replies(replies), m_polls(replies.Polls()), m_faults(faults), m_recorder(recorder),
          m_scenario(scenario)
    {
    }

    std::string Execute(const std::string& line);

private:
    std::string Get();
    std::string Stats();
    std::string FaultsJson();

    std::string LineJson(CChannelLink& link);

    Panel& m_panel;
    PanelReplies& m_replies;
    PollCounter& m_polls;
    FaultTable& m_faults;
    PollRecorder& m_recorder;
    ScenarioSlot& m_scenario;
};
