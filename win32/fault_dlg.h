#pragma once
#include "responders/armed_fault_list.h"

#include <windows.h>

#include <string>
#include <vector>

// The fault window of the system menu, the modeless dialog IDD_FAULTS, as the
// Linux window has it: it lists the armed faults (refreshed twice a second
// while shown) and arms one from its fields, or clears the selected one or
// all, on the fault table the control channel uses.
class CFaultDlg : private ArmedFaultList::View {
public:
    explicit CFaultDlg(FaultTable& faults) : m_list(faults, *this) {}
    ~CFaultDlg();
    CFaultDlg(const CFaultDlg&) = delete;
    CFaultDlg& operator=(const CFaultDlg&) = delete;

    // Made on first use, owned by `owner` (and destroyed with it); shown in
    // front. False when it could not be made.
    bool Show(HWND owner);

    // The Arm button: the fault from the fields, or the sentence that says
    // why not (shown in the dialog). Empty when armed.
    std::string Arm();

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result);
    void OnInitDialog();
    bool OnCommand(WORD id, WORD code);
    void Hide();
    void ShowLimitText();
    std::string FieldText(int id) const;
    static LRESULT CALLBACK KeyFilter(int code, WPARAM wParam, LPARAM lParam);
    int SelectedRow() const override;
    void ShowRows(const std::vector<std::string>& rows, int selected) override;

    ArmedFaultList m_list;
    HWND m_hWnd = nullptr;
    HHOOK m_keyFilter = nullptr; // Tab, Enter and Escape inside the main dialog's modal loop
};
