#pragma once
#include "app/dialog_ui_runner.h"
#include "responders/panel_fields.h"
#include "responders/reply485.h"

#include <QDialog>
#include <QIcon>
#include <QString>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QComboBox;
class LogView;
struct StartedChannels;

// The tool's one window: the 232 panel, the 485 panel, both traffic logs.
// Creating it runs the start-up sequence (stored values loaded, port scan,
// both ports opened). Its value fields are views of the core's panel; polls
// are answered on the ports' reader threads, never waiting for this window.
class CPalisorDlg : public QDialog {
public:
    CPalisorDlg();
    ~CPalisorDlg() override;

    // The control with a template id, or null.
    QWidget* GetDlgItem(int id) const;
    // A value field's text takes in any panel change still on its way first.
    std::string GetFieldText(int id);
    // As if the operator had put `text` into the field.
    void SetFieldText(int id, const std::string& text);

    // Handlers, as the routing table connects them.
    // The About item: a system-menu command on Windows, here an item of the
    // dialog's context menu (the window manager owns the title-bar menu).
    void OnSysCommand(unsigned id);
    void OnOpen232();
    void OnOpen485();
    int OnSend232();
    int OnMsgSend232(std::uintptr_t wParam, std::intptr_t lParam);
    int OnSend485(std::uintptr_t wParam, std::intptr_t lParam);
    int FillDeviceValue(int address, Frame485& frame);

    // Ends the dialog: both ports are closed and the links let go of the
    // panes before anything is destroyed.
    void done(int result) override;

    static constexpr unsigned IDM_SYSMENU_ABOUT = 16;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void OnInitDialog();
    void ConnectMessageMap();
    void FillPortLists(const StartedChannels& started);
    void BindFields();
    void ShowFieldText(int id, const std::string& text);
    void DetachLinks();

    QIcon m_icon;
    LogView* m_log232 = nullptr;
    QComboBox* m_portList232 = nullptr;
    LogView* m_log485 = nullptr;
    QComboBox* m_portList485 = nullptr;
    std::map<int, QWidget*> m_controls;
    DialogUiRunner m_ui {this};
    PanelFields m_fields;
    bool m_ended = false;
};
