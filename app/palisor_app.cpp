#include "app/palisor_app.h"

#include "app/app_icon.h"
#include "app/palisor_dlg.h"
#include "app/stop_requests.h"
#include "palisor_version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

CPalisorApp g_app;

namespace {

// --help and --version, answered before Qt looks for a display; any other
// argument is left to Qt (-platform, ...). True when the program is done.
bool AnsweredCommandLine(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Stands in for field sensors on two serial lines: answers a monitoring backend's polls\n"
        "with the values typed into its window. Ports and values are kept in conn.ini in the\n"
        "working folder. For runs without a display, see palisor-headless."));
    const QCommandLineOption help = options.addHelpOption();
    const QCommandLineOption version = options.addVersionOption();
    options.parse(arguments);
    if (options.isSet(help)) // without an application object Qt knows no program name
        std::fputs(qPrintable(options.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("palisor"))), stdout);
    else if (options.isSet(version))
        std::printf("Palisor %s\n", PALISOR_VERSION);
    return options.isSet(help) || options.isSet(version);
}

} // namespace

int CPalisorApp::InitInstance(int& argc, char** argv)
{
    QApplication::setApplicationName(QStringLiteral("Palisor"));
    QApplication::setApplicationVersion(QStringLiteral(PALISOR_VERSION));
    if (AnsweredCommandLine(argc, argv))
        return 0;
    StopRequests stopRequests; // before Qt starts threads of its own
    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("palisor"));
    QApplication::setWindowIcon(AppIcon());
    CPalisorDlg dlg;
    stopRequests.EndOnStop(&dlg);
    dlg.exec(); // however it ends, the program ends
    return 0;
}
