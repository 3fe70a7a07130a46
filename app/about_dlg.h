#pragma once
#include <QDialog>

// The About box: icon, name and version, one line more, and OK.
class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
