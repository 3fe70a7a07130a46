#pragma once
#include "responders/panel_fields.h"
#include "win32/fault_dlg.h"
#include "win32/figures_dlg.h"
#include "win32/log_pane.h"
#include "win32/port_scan.h"
#include "win32/ui_thread.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct StartedChannels;
class Automation;

// The tool's one window, the modal dialog IDD_MAIN: the 232 panel, the 485
// panel, both traffic logs. Its creation runs the start-up sequence (stored
// values loaded, port scan, both ports opened); its end closes both ports
// before the panes go. Its value fields are views of the core's panel; polls
// are answered on the ports' reader threads, never waiting for the dialog.
class CPalisorDlg {
public:
    // `automation`: the faults and the scenario slot the menu items work on; it
    // outlives the dialog.
    explicit CPalisorDlg(Automation& automation);
    CPalisorDlg(const CPalisorDlg&) = delete;
    CPalisorDlg& operator=(const CPalisorDlg&) = delete;

    // Runs the dialog until it ends; the result of DialogBoxParamW.
    INT_PTR DoModal();

    // A value field's text takes in any panel change still on its way first.
    std::string GetFieldText(int id);
    // As if the operator had put `text` into the field.
    void SetFieldText(int id, const std::string& text);

    // The handlers, as the message map routes them.
    BOOL OnInitDialog();
    // The window menu's commands (control/window_menu.h); false for the
    // system's own.
    bool OnSysCommand(UINT id);
    // The load item once a file is chosen: the scenario runs, or its refusal
    // (with the file's line) is shown in a message box and returned.
    std::string LoadScenarioFile(const std::string& path);
    void OnStopScenario();
    // The fault window, made on first use and shown in front; null when it
    // could not be made.
    CFaultDlg* OnFaults();
    // The backend's figures, made on first use and shown in front; null when
    // it could not be made.
    CFiguresDlg* OnFigures();
    bool OnPaint();
    HICON OnQueryDragIcon() const { return m_icon; }
    void OnOpen232();
    void OnOpen485();
    int OnSend232();
    // Close, the close box and Alt+F4 end the dialog; Enter and Escape do
    // too, except in a value field, which keeps what was typed.
    void OnEnd(int result);

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    // The message map: true when the message was handled, with its result.
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result);
    bool OnCommand(WORD id, WORD code);
    void AddAboutItem();
    void OnLoadScenario();
    void MarkDriven(int id, bool driven);
    void ShowScenario(bool running);
    void StartScan();
    void OnScanDone(const std::vector<ScannedPort>& ports);
    void FillPortLists(const std::vector<ScannedPort>& ports);
    void AddPortTips();
    void ShowFieldText(int id, const std::string& text);
    void ShowDeviceTip(HWND list);
    void OnDestroy();
    void EndChannels();
    bool FocusInValueField() const;
    void RecordLayout();
    void FitWorkArea();
    void Layout(int clientHeight);
    void LimitSize(MINMAXINFO& limits) const;

    Automation& m_automation;
    HWND m_hWnd = nullptr;
    bool m_scenarioTimer = false; // runs only while a scenario runs
    HICON m_icon = nullptr;      // IDR_MAINFRAME at the big icon size
    HICON m_smallIcon = nullptr; // the same at the small icon size
    RichLogPane m_log232;
    HWND m_portList232 = nullptr;
    RichLogPane m_log485;
    HWND m_portList485 = nullptr;
    std::map<HWND, std::vector<std::string>> m_portDevices; // each list's entries' devices, as the tips show them
    HWND m_tips = nullptr;                  // the port lists' tooltips
    UiThread m_ui;
    PanelFields m_fields;
    bool m_showing = false; // a field is being set from the panel, not edited
    bool m_ended = false;
    bool m_scanning = false; // a scan is under way
    bool m_rescan = false;   // devices changed during it: scan again
    PortScanner m_scanner;   // after m_ui: joined before m_ui goes
    std::unique_ptr<CFaultDlg> m_faultDlg; // its window goes with the dialog's
    std::unique_ptr<CFiguresDlg> m_figuresDlg; // so does this one's

    // The template's layout, and how far the dialog may shrink (pixels):
    // the 485 block moves up into the gap above it, then the 232 panel's
    // note and Send row close up to its fields, the 485 block following,
    // the 232 pane giving the height; last the 485 pane gives height to the
    // Close button.
    struct Placed {
        HWND control;
        RECT rect; // in the template's client area
    };
    std::vector<Placed> m_layout;
    SIZE m_templateWindow {};
    int m_templateClientHeight = 0;
    int m_sendRowTop = 0;    // the 232 panel's note and Send row start here
    int m_lowerBlockTop = 0; // controls from here down belong to the 485 block
    int m_gapShift = 0;      // at most this much the 485 block moves up first
    int m_sendRowShift = 0;  // then at most this much both move up
    int m_paneGive = 0;      // then at most this much the 485 pane gives
    int MostShrink() const { return m_gapShift + m_sendRowShift + m_paneGive; }
};

