#pragma once
#include "responders/reply_routines.h"
#include "responders/reply485.h"

#include <QDialog>
#include <QEvent>
#include <QIcon>
#include <QString>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QComboBox;
class LogView;

// The posted private messages of the channel links, as Qt events.
class PalisorMessageEvent : public QEvent {
public:
    PalisorMessageEvent(unsigned message, std::intptr_t lParam);
    static QEvent::Type TypeOf(unsigned message);
    unsigned message() const { return m_message; }
    std::intptr_t lParam() const { return m_lParam; }

private:
    unsigned m_message;
    std::intptr_t m_lParam;
};

// The tool's one window: the 232 panel, the 485 panel, both traffic logs.
// Creating it runs the start-up sequence (stored ports, port scan, both
// ports opened, stored values loaded).
class CPalisorDlg : public QDialog {
public:
    CPalisorDlg();
    ~CPalisorDlg() override;

    // The control with a template id, or null.
    QWidget* GetDlgItem(int id) const;
    std::string GetFieldText(int id) const;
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
    bool event(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void OnInitDialog();
    void ConnectMessageMap();
    // Fills both port lists; returns the COM numbers found available.
    std::vector<int> ScanPorts(const std::string& stored232, const std::string& stored485);
    void LoadStoredValues();
    void DetachLinks();
    DialogFields Fields();

    QIcon m_icon;
    LogView* m_log232 = nullptr;
    QComboBox* m_portList232 = nullptr;
    LogView* m_log485 = nullptr;
    QComboBox* m_portList485 = nullptr;
    std::map<int, QWidget*> m_controls;
    bool m_ended = false;
};
