// Drills on the real dialog while both lines are flooded with polls:
//   gui_drills open-flood [--rounds N]  Open pressed N times, in this process
//   gui_drills end-flood [--rounds N]   the program ended N times by each way
//                                       the dialog ends, SIGTERM with a box or
//                                       menu open included (a child each time)
//   gui_drills --end-child WAY          the child: palisor's own start-up,
//                                       ended by WAY once replies flow
// Each prints its counts; the exit status is 1 when any round failed.
#include "app/about_dlg.h"
#include "app/log_view.h"
#include "app/palisor_app.h"
#include "app/palisor_dlg.h"
#include "app/stop_requests.h"
#include "control/automation.h"
#include "responders/channel_wiring.h"
#include "settings/control_ids.h"
#include "tests/drills/drill_report.h"
#include "tests/drills/drill_steps.h"
#include "tests/support/flood.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A poll lost to a reopen costs this long; a reply delayed by a click on
// the other line comes well within it.
constexpr auto kFloodTimeout = std::chrono::milliseconds(500);

const char* const kWays[] = {"close-button", "escape", "enter", "window-close", "sigterm-over-about",
                             "sigterm-over-menu"};

int PaneLines(CPalisorDlg& dlg, int id)
{
    auto* pane = static_cast<LogView*>(dlg.GetDlgItem(id));
    pane->Flush();
    return pane->blockCount();
}

// SIGTERM to this process once `open` holds, from inside the loop of the
// box or menu being shown: the signal must end that loop too.
void SignalOnceOpen(std::function<bool()> open)
{
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer, open] {
        if (open()) {
            timer->stop();
            ::kill(::getpid(), SIGTERM);
        }
    });
    timer->start(5);
}

// Ends the dialog as the operator would, or by SIGTERM while a nested
// loop runs over it (the About box, the context menu).
void EndBy(CPalisorDlg& dlg, const std::string& way)
{
    QWidget* field = dlg.GetDlgItem(IDC_EDIT_CH1);
    if (way == "sigterm-over-about") {
        SignalOnceOpen([] { return dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget()) != nullptr; });
        dlg.OnSysCommand(CPalisorDlg::IDM_SYSMENU_ABOUT);
    } else if (way == "sigterm-over-menu") {
        SignalOnceOpen([] { return QApplication::activePopupWidget() != nullptr; });
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), dlg.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&dlg, &menu);
    } else if (way == "close-button") {
        QTest::mouseClick(dlg.GetDlgItem(IDC_BTN_CLOSE), Qt::LeftButton);
    } else if (way == "escape" || way == "enter") {
        field->setFocus();
        QTest::keyClick(field, way == "escape" ? Qt::Key_Escape : Qt::Key_Return);
    } else {
        dlg.windowHandle()->close(); // as the window manager's close does
    }
}

std::string g_endWay;

// Runs in the child once its application exists: ends the dialog by the
// chosen way as soon as both panes show traffic.
void ArmEnding()
{
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = dynamic_cast<CPalisorDlg*>(w);
            if (dlg && dlg->isVisible() && PaneLines(*dlg, IDC_LOG232) > 200 && PaneLines(*dlg, IDC_LOG485) > 200) {
                timer->stop();
                EndBy(*dlg, g_endWay);
                return;
            }
        }
    });
    timer->start(5);
}

int RunEndingChild(const std::string& way, int argc, char** argv)
{
    StopRequests stopRequests; // as palisor's main makes it
    g_endWay = way;
    qAddPreRoutine(&ArmEnding);
    return g_app.InitInstance(argc, argv, stopRequests);
}

void EndFloodRound(ResponderRig& rig, const char* way, DrillReport& report)
{
    auto program = StartReady(rig, report, {"--end-child", way});
    if (!program)
        return;
    Flood flood(rig, kFloodTimeout);
    const auto status = program->WaitExit(std::chrono::seconds(20));
    const PollTally tally = flood.Stop();
    if (!status)
        report.Fail(DrillReport::Kind::Hang, std::string(way) + ": still running 20 s after the traffic began");
    else if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        report.Fail(WIFSIGNALED(*status) ? DrillReport::Kind::Crash : DrillReport::Kind::Failed,
                    std::string(way) + ": ended with " + DescribeStatus(*status));
    if (tally.wrong > 0 || tally.shortReplies > 0 || tally.strayBytes > 0)
        report.Fail(DrillReport::Kind::Failed, std::string(way) + ": " + tally.Describe());
    report.polls.Add(tally);
    CheckSanitizerOutput(report, rig.NewErrors());
    ExpectConnIniWhole(rig, report);
}

bool EndFloodDrill(int rounds)
{
    DrillReport report("end-flood", "palisor");
    for (const char* way : kWays) {
        ResponderRig rig(std::filesystem::read_symlink("/proc/self/exe").string()); // as --end-child
        rig.WriteConnIni();
        for (int round = 0; round < rounds; ++round) {
            report.BeginRound();
            EndFloodRound(rig, way, report);
            report.EndRound();
        }
    }
    report.AddFigure("ways: close button, Escape, Enter, window close, SIGTERM over the About box and over the "
                     "menu; each round a new program");
    return report.Print();
}

bool WaitFor(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, 10000);
}

// One Open click on a line, then that line must answer again.
void ClickOpen(CPalisorDlg& dlg, Flood& flood, bool is232, DrillReport& report)
{
    auto answered = [&] { return is232 ? flood.Answered232() : flood.Answered485(); };
    const long before = answered();
    QTest::mouseClick(dlg.GetDlgItem(is232 ? IDC_BTN_OPEN232 : IDC_BTN_OPEN485), Qt::LeftButton);
    if (!WaitFor([&] { return answered() >= before + 2; }))
        report.Fail(DrillReport::Kind::Hang, std::string(is232 ? "232" : "485") + " line silent after Open");
}

// After every click, what the backend saw: never a wrong, cut or extra
// reply; at most the one poll in flight on the clicked line lost per click.
void CheckFloodAfterClicks(const PollTally& tally, int clicks, DrillReport& report)
{
    report.polls.Add(tally);
    if (tally.wrong > 0 || tally.shortReplies > 0 || tally.strayBytes > 0 || tally.missing > clicks)
        report.Fail(DrillReport::Kind::Failed, tally.Describe());
    report.AddFigure(std::to_string(tally.missing) + " polls in flight at a click were dropped with the old port");
}

bool OpenFloodDrill(int clicks)
{
    DrillReport report("open-flood", "palisor (dialog)");
    ResponderRig rig("");
    rig.WriteConnIni();
    std::filesystem::current_path(rig.folder()); // conn.ini is the working folder's
    std::string error; // the faults and scenario slot the program always has
    const auto automation = Automation::Create({}, g_panel, g_replies, error);
    if (!automation) {
        std::fprintf(stderr, "open-flood: %s\n", error.c_str());
        return false;
    }
    automation->Attach();
    CPalisorDlg dlg(*automation);
    Flood flood(rig, kFloodTimeout);
    report.BeginRound();
    if (!WaitFor([&] { return flood.Answered232() > 0 && flood.Answered485() > 0; }))
        report.Fail(DrillReport::Kind::Hang, "no answer after the start");
    const int fds = ProcessDescriptors(::getpid()), threads = ProcessThreads(::getpid());
    for (int i = 0; i < clicks; ++i) {
        if (i > 0)
            report.BeginRound();
        ClickOpen(dlg, flood, i % 2 == 0, report);
        if (i + 1 < clicks)
            report.EndRound();
    }
    // The last round also answers for the whole flood and what is left over.
    // A thread that comes and goes by itself (a save put off while the file
    // settles) may be there at either count: what a click left behind is
    // what does not go again.
    if (!WaitFor([&] { return ProcessDescriptors(::getpid()) <= fds && ProcessThreads(::getpid()) <= threads; }))
        report.Fail(DrillReport::Kind::Leak, "descriptors or threads grew over the clicks");
    CheckFloodAfterClicks(flood.Stop(), clicks, report);
    report.EndRound();
    dlg.reject();
    return report.Print();
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    if (argc > 2 && !std::strcmp(argv[1], "--end-child"))
        return RunEndingChild(argv[2], argc, argv);
    const std::string drill = argc > 1 ? argv[1] : "";
    const int rounds = argc > 3 && !std::strcmp(argv[2], "--rounds") ? std::atoi(argv[3]) : 10;
    if (drill == "end-flood" && rounds > 0)
        return EndFloodDrill(rounds) ? 0 : 1;
    if (drill == "open-flood" && rounds > 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return OpenFloodDrill(rounds) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: %s open-flood|end-flood [--rounds N]\n", argv[0]);
    return 2;
}
