#pragma once
#include "responders/armed_fault_list.h"

#include <QDialog>
#include <QTimer>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;

// The small modeless dialog that lists the armed faults and arms or clears
// one: the same fault table the control channel uses. The list is refreshed
// twice a second, only while the dialog is shown.
class CFaultDlg : public QDialog, private ArmedFaultList::View {
public:
    CFaultDlg(FaultTable& faults, QWidget* parent);

    // The Arm button: the fault from the fields, or the sentence that says
    // why not (shown in the dialog). Empty when armed.
    std::string Arm();

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    QWidget* BuildArmForm();
    int SelectedRow() const override;
    void ShowRows(const std::vector<std::string>& rows, int selected) override;

    ArmedFaultList m_list;
    QListWidget* m_armed = nullptr;
    QLineEdit* m_target = nullptr;
    QComboBox* m_kind = nullptr;
    QLineEdit* m_argument = nullptr;
    QComboBox* m_limit = nullptr;
    QLineEdit* m_limitText = nullptr;
    QLabel* m_error = nullptr;
    QTimer m_refresh;
};
