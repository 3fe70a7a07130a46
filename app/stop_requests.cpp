#include "app/stop_requests.h"

#include <QDialog>
#include <QSocketNotifier>
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

StopRequests::StopRequests()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_signalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopRequests::~StopRequests()
{
    m_notifier.reset();
    if (m_signalFd >= 0)
        ::close(m_signalFd);
}

void StopRequests::EndOnStop(QDialog* dialog)
{
    if (m_signalFd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_signalFd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, dialog, [this, dialog] {
        signalfd_siginfo info {};
        while (::read(m_signalFd, &info, sizeof info) == sizeof info) {
        }
        dialog->reject();
    });
}
