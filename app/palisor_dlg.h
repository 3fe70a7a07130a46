#pragma once
#include "app/dialog_ui_runner.h"
#include "control/window_menu.h"
#include "responders/panel_fields.h"

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QComboBox;
class CFaultDlg;
class CFiguresDlg;
class LogView;
class Automation;
struct StartedChannels;

// The tool's one window: the 232 panel, the 485 panel, both traffic logs.
// Creating it runs the start-up sequence (stored values loaded, port scan,
// both ports opened). Its value fields are views of the core's panel; polls
// are answered on the ports' reader threads, never waiting for this window.
class CPalisorDlg : public QDialog {
public:
    // `automation`: the faults and the scenario slot the menu items work on; it
    // outlives the dialog.
    explicit CPalisorDlg(Automation& automation);
    ~CPalisorDlg() override;

    // The control with a template id, or null.
    QWidget* GetDlgItem(int id) const;
    // A value field's text takes in any panel change still on its way first.
    std::string GetFieldText(int id);
    // As if the operator had put `text` into the field.
    void SetFieldText(int id, const std::string& text);

    // Handlers, as the routing table connects them.
    // The About, fault and scenario items: system-menu commands on Windows,
    // here items of the dialog's context menu (the window manager owns the
    // title-bar menu).
    void OnSysCommand(unsigned id);
    // The fault dialog, opened (modeless) or brought to the front.
    CFaultDlg* OnFaults();
    // The backend's figures, opened (modeless) or brought to the front.
    CFiguresDlg* OnFigures();
    // The load item once a file is chosen: the scenario runs, or its refusal
    // (with the file's line) is shown in a message box and returned.
    std::string LoadScenarioFile(const QString& path);
    void OnStopScenario();
    void OnOpen232();
    void OnOpen485();
    int OnSend232();
    int OnSend485(std::uintptr_t wParam, std::intptr_t lParam);

    // Ends the dialog: both ports are closed and the links let go of the
    // panes before anything is destroyed.
    void done(int result) override;

    // The menu's commands (control/window_menu.h), by the names Windows uses.
    static constexpr unsigned IDM_SYSMENU_ABOUT = kMenuAbout;
    static constexpr unsigned IDM_SYSMENU_FAULTS = kMenuFaults;
    static constexpr unsigned IDM_SYSMENU_SCENARIO_LOAD = kMenuLoadScenario;
    static constexpr unsigned IDM_SYSMENU_SCENARIO_STOP = kMenuStopScenario;
    static constexpr unsigned IDM_SYSMENU_FIGURES = kMenuFigures;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void OnInitDialog();
    void OnAbout();
    void OnLoadScenario();
    void ConnectMessageMap();
    void FillPortLists(const StartedChannels& started);
    void ShowFieldText(int id, const std::string& text);
    void MarkDriven(int id, bool driven);
    void ShowScenario(bool running);
    void DetachLinks();

    Automation& m_automation;
    QIcon m_icon;
    QString m_caption;
    CFaultDlg* m_faultDlg = nullptr;
    CFiguresDlg* m_figuresDlg = nullptr;
    QTimer m_scenarioTimer; // runs only while a scenario runs
    LogView* m_log232 = nullptr;
    QComboBox* m_portList232 = nullptr;
    LogView* m_log485 = nullptr;
    QComboBox* m_portList485 = nullptr;
    std::map<int, QWidget*> m_controls;
    DialogUiRunner m_ui {this};
    PanelFields m_fields;
    // The application's focus changes, watched while this dialog is whole.
    QMetaObject::Connection m_focusWatch;
    bool m_ended = false;
};
