#pragma once
#include <windows.h>

#include <string>
#include <vector>

class BackendFigures;

// The backend's figures of the system menu, the modeless read-only dialog
// IDD_FIGURES, as the Linux window has it: per line and per polled 485
// address (control/figure_rows.h), refreshed twice a second while shown,
// with 重置, which starts them again as the control channel's `stats reset`.
class CFiguresDlg {
public:
    explicit CFiguresDlg(BackendFigures& figures) : m_figures(figures) {}
    ~CFiguresDlg();
    CFiguresDlg(const CFiguresDlg&) = delete;
    CFiguresDlg& operator=(const CFiguresDlg&) = delete;

    // Made on first use, owned by `owner` (and destroyed with it); shown in
    // front. False when it could not be made.
    bool Show(HWND owner);

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Refresh();

    BackendFigures& m_figures;
    HWND m_hWnd = nullptr;
    std::vector<std::wstring> m_rows; // as the list shows them
};
