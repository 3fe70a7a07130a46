#pragma once
#include <windows.h>

// The About box, the dialog IDD_ABOUTBOX: icon, name and version, OK.
class CAboutDlg {
public:
    // Runs the box over `owner` until OK, Enter, Escape or its close box.
    INT_PTR DoModal(HWND owner);

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
};
