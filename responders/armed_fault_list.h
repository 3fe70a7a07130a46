#pragma once
#include "responders/fault_form.h"

#include <string>
#include <vector>

// The list of armed faults that both windows' fault dialogs show, and what
// their buttons do to it, on the fault table the control channel uses. A
// refresh that finds the table as the list shows it leaves the list (and the
// operator's selection) alone; otherwise the selected fault stays selected.
class ArmedFaultList {
public:
    // The dialog's list control.
    class View {
    public:
        // The selected row, or -1.
        virtual int SelectedRow() const = 0;
        // The list holds `rows` now, `selected` selected (-1: none).
        virtual void ShowRows(const std::vector<std::string>& rows, int selected) = 0;

    protected:
        ~View() = default;
    };

    ArmedFaultList(FaultTable& faults, View& view) : m_faults(faults), m_view(view) {}

    // The fault the form describes, or the sentence that says why not
    // (empty when armed); the list shows it either way.
    std::string Arm(const FaultForm& form);
    void ClearSelected();
    void ClearAll();
    // The list shows the table now.
    void Refresh();
    // The list control was made anew, empty.
    void Forget();

private:
    FaultTable& m_faults;
    View& m_view;
    std::vector<std::string> m_rows; // as the list shows them
    std::vector<int> m_ids;          // their faults
};
