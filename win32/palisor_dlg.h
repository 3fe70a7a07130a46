#pragma once
#include "responders/reply_routines.h"
#include "responders/reply485.h"
#include "win32/log_pane.h"
#include "win32/ui_thread.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The tool's one window, the modal dialog IDD_MAIN: the 232 panel, the 485
// panel, both traffic logs. Its creation runs the start-up sequence (stored
// ports, port scan, both ports opened, stored values loaded); its end closes
// both ports before the panes go.
class CPalisorDlg {
public:
    CPalisorDlg();
    CPalisorDlg(const CPalisorDlg&) = delete;
    CPalisorDlg& operator=(const CPalisorDlg&) = delete;

    // Runs the dialog until it ends; the result of DialogBoxParamW.
    INT_PTR DoModal();

    HWND GetSafeHwnd() const { return m_hWnd; }
    std::string GetFieldText(int id) const;
    void SetFieldText(int id, const std::string& text);

    // The handlers, as the message map routes them.
    BOOL OnInitDialog();
    void OnSysCommand(UINT id);
    bool OnPaint();
    HICON OnQueryDragIcon() const { return m_icon; }
    void OnOpen232();
    void OnOpen485();
    int OnSend232();
    int OnMsgSend232(WPARAM wParam, LPARAM lParam);
    int OnSend485(WPARAM wParam, LPARAM lParam);
    // OK and Cancel (Close, Enter, Escape, the close box) end the dialog.
    void OnEnd(int result);

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    // The message map: true when the message was handled, with its result.
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result);
    bool OnCommand(WORD id, WORD code);
    void AddAboutItem();
    // Fills both port lists; returns the COM numbers found available.
    std::vector<int> ScanPorts(const std::string& stored232, const std::string& stored485);
    void AddPortTips();
    void ShowDeviceTip(HWND list);
    void OnDestroy();
    DialogFields Fields();

    HWND m_hWnd = nullptr;
    HICON m_icon = nullptr;      // IDR_MAINFRAME at the big icon size
    HICON m_smallIcon = nullptr; // the same at the small icon size
    RichLogPane m_log232;
    HWND m_portList232 = nullptr;
    RichLogPane m_log485;
    HWND m_portList485 = nullptr;
    std::map<HWND, std::vector<std::string>> m_portDevices; // each list's entries' devices
    HWND m_tips = nullptr;                  // the port lists' tooltips
    UiThread m_ui;
    bool m_ended = false;
};
