#pragma once
#include <QDialog>
#include <QTimer>

class BackendFigures;
class QTableWidget;

// The small modeless read-only dialog of the backend's figures, per line and
// per polled 485 address (control/figure_rows.h), with a button that starts
// them again as the control channel's `stats reset` does. Refreshed twice a
// second, only while shown.
class CFiguresDlg : public QDialog {
public:
    CFiguresDlg(BackendFigures& figures, QWidget* parent);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void Refresh();

    BackendFigures& m_figures;
    QTableWidget* m_table = nullptr;
    QTimer m_refresh;
};
