#include "app/palisor_app.h"

#include "app/app_icon.h"
#include "app/palisor_dlg.h"
#include "app/version.h"

#include <QApplication>

CPalisorApp g_app;

int CPalisorApp::InitInstance(int& argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Palisor"));
    QApplication::setApplicationVersion(QStringLiteral(PALISOR_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("palisor"));
    QApplication::setWindowIcon(AppIcon());
    CPalisorDlg dlg;
    dlg.exec(); // however it ends, the program ends
    return 0;
}
