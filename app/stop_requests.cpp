#include "app/stop_requests.h"

#include "control/stop_mask_posix.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <sys/signalfd.h>
#include <unistd.h>

StopRequests::StopRequests()
{
    BlockStopSignals();
}

StopRequests::~StopRequests()
{
    m_notifier.reset();
    if (m_signalFd >= 0)
        ::close(m_signalFd);
}

void StopRequests::EndOnStop(QDialog* dialog)
{
    // Only now a descriptor: the standard streams are settled by then. It
    // reads the stops that came since they were blocked, too.
    const sigset_t set = StopSignalSet();
    m_signalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_signalFd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_signalFd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, dialog, [this, dialog] {
        signalfd_siginfo info {};
        while (::read(m_signalFd, &info, sizeof info) == sizeof info) {
        }
        EndNestedLoops(dialog);
        dialog->reject();
    });
}

void StopRequests::EndNestedLoops(QDialog* dialog)
{
    // A menu or a modal box (About) runs its own event loop inside the
    // dialog's: the dialog's exec returns only once those have returned.
    for (QWidget* popup = QApplication::activePopupWidget(); popup; popup = QApplication::activePopupWidget()) {
        popup->close();
        if (popup == QApplication::activePopupWidget())
            break;
    }
    for (QWidget* modal = QApplication::activeModalWidget(); modal && modal != dialog;
         modal = QApplication::activeModalWidget()) {
        if (auto* box = qobject_cast<QDialog*>(modal))
            box->reject();
        else
            modal->close();
        if (modal == QApplication::activeModalWidget())
            break; // it refused to go; the dialog still ends behind it
    }
}
