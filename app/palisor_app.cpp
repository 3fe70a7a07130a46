#include "app/palisor_app.h"

#include "app/app_icon.h"
#include "app/palisor_dlg.h"
#include "app/stop_requests.h"
#include "control/automation.h"
#include "palisor_version.h"
#include "responders/channel_wiring.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

CPalisorApp g_app;

namespace {

// --help and --version, answered before Qt looks for a display; --control,
// --events and --scenario taken into `automation`; any other argument is left to Qt
// (-platform, ...). True when the program is done; `error` when a path
// option is given empty (an unset variable in a script) rather than run
// without what the script meant to have.
bool AnsweredCommandLine(int argc, char** argv, AutomationOptions& automation, std::string& error)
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
    const QCommandLineOption control(QStringLiteral("control"),
                                     QStringLiteral("Take test scripts' commands on <path> (a Unix-domain socket)."),
                                     QStringLiteral("path"));
    const QCommandLineOption events(QStringLiteral("events"),
                                    QStringLiteral("Write one JSON line per poll and per frame sent by hand to <path>."),
                                    QStringLiteral("path"));
    const QCommandLineOption scenario(QStringLiteral("scenario"),
                                      QStringLiteral("Run the scenario in <file> (TOML) from the start."),
                                      QStringLiteral("file"));
    options.addOption(control);
    options.addOption(events);
    options.addOption(scenario);
    options.parse(arguments);
    automation.controlPath = options.value(control).toStdString();
    automation.eventsPath = options.value(events).toStdString();
    automation.scenarioPath = options.value(scenario).toStdString();
    for (const QCommandLineOption* option : {&control, &events, &scenario})
        if (options.isSet(*option) && options.value(*option).isEmpty())
            error = "--" + option->names().front().toStdString() + " needs a path";
    if (options.isSet(help)) // without an application object Qt knows no program name
        std::fputs(qPrintable(options.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("palisor"))), stdout);
    else if (options.isSet(version))
        std::printf("%s\n", PALISOR_VERSION_TEXT);
    return options.isSet(help) || options.isSet(version);
}

} // namespace

int CPalisorApp::InitInstance(int& argc, char** argv, StopRequests& stopRequests)
{
    QApplication::setApplicationName(QStringLiteral("Palisor"));
    QApplication::setApplicationVersion(QStringLiteral(PALISOR_VERSION));
    AutomationOptions automationOptions;
    std::string error;
    if (AnsweredCommandLine(argc, argv, automationOptions, error))
        return 0;
    if (!error.empty()) {
        std::fprintf(stderr, "palisor: %s (see --help)\n", error.c_str());
        return 2;
    }
    automationOptions.say = [](const std::string& sentence) { std::fprintf(stderr, "palisor: %s\n", sentence.c_str()); };
    automationOptions.measure = true; // the menu's figures window shows them
    // The faults and the scenario slot are always there: the window's menu
    // works on them too.
    const std::unique_ptr<Automation> automation = Automation::Create(automationOptions, g_panel, g_replies, error);
    if (!automation) {
        std::fprintf(stderr, "palisor: %s\n", error.c_str());
        return 2;
    }
    automation->Attach();
    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("palisor"));
    QApplication::setWindowIcon(AppIcon());
    CPalisorDlg dlg(*automation);
    stopRequests.EndOnStop(&dlg);
    dlg.exec(); // however it ends, the program ends; its ports are closed by then
    return 0;
}
