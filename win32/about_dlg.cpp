/*
 * Runs the About box as a modal dialog from the program's own resources; the dialog procedure
 * keeps no state and ends the box with the pressed button's id, which DoModal returns.
 */
#include "win32/about_dlg.h"

#include "res/resource.h"

INT_PTR CAboutDlg::DoModal(HWND owner)
{
    return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), owner,
                             &CAboutDlg::DialogProc, 0);
}

INT_PTR CALLBACK CAboutDlg::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG)
        return TRUE; // the focus goes to OK, the first tab stop
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        ::EndDialog(hWnd, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}
