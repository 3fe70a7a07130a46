#pragma once
#include "responders/panel.h"
#include "serial/channel_seams.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>

// A dialog's 28 value fields as views of the panel, by control id: each
// edit of the operator goes into the panel at once; every change of the
// panel shows in the fields on the UI thread, one refresh at a time.
class PanelFields : public PanelObserver {
public:
    // UI thread: puts `text` into field control `controlId`, leaving an
    // equal text alone (the operator's caret stays where it is).
    using ShowFn = std::function<void(int controlId, const std::string& text)>;

    // UI thread: after each refresh, whether a driver (a scenario) is set,
    // and for each field whether it is driven now (then it takes no typing).
    struct DrivenView {
        std::function<void(int controlId, bool driven)> mark;
        std::function<void(bool driving)> driving;
    };

    PanelFields(Panel& panel, UiRunner& ui, ShowFn show) : m_panel(panel), m_ui(ui), m_show(std::move(show)) {}
    ~PanelFields() { Unbind(); }
    PanelFields(const PanelFields&) = delete;
    PanelFields& operator=(const PanelFields&) = delete;

    // UI thread: the fields follow the panel from now on / no longer (after
    // the ports are closed).
    void Bind();
    void Unbind();
    // UI thread: the driven state is told from the next refresh on.
    void ShowDriven(DrivenView view) { m_driven = std::move(view); }
    // UI thread: every field shows the panel's text now; a driven field its
    // driver's text of the moment.
    void ShowAll();
    // UI thread: the operator's edit of a field; false for a control that is
    // no panel field.
    bool Edited(int controlId, const std::string& text);
    // The panel text a field shows; nothing for a control that is no panel field.
    std::optional<std::string> TextOf(int controlId) const;

    void PanelChanged() override;

private:
    // `channels` and `slots` as stored.
    void MarkDriven(const PanelDriver* driver, const ChannelTexts232& channels, const SlotTable485& slots,
                    PanelDriver::Clock::time_point now);

    Panel& m_panel;
    UiRunner& m_ui;
    ShowFn m_show;
    DrivenView m_driven;
    bool m_bound = false;
    std::atomic<bool> m_refreshQueued {false};
};
