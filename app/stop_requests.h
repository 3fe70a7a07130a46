#pragma once
#include <QObject>
#include <memory>

class QDialog;
class QSocketNotifier;

// SIGINT and SIGTERM end the window like its Close button, so the ports are
// released and virtual ports' links removed; without this they would kill the
// process on the spot. A menu or box open over the window goes first.
// SIGPIPE is ignored: a closed pipe on a standard stream or a control client
// gone must not end the window.
class StopRequests {
public:
    // First thing in main, before Qt: every thread started later inherits the
    // blocked mask, and a stop that comes before the window runs stays
    // pending until EndOnStop's notifier takes it. Opens no descriptor: the
    // standard streams may still be closed.
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // Once at most, with the window made.
    void EndOnStop(QDialog* dialog);

private:
    static void EndNestedLoops(QDialog* dialog);

    int m_signalFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
