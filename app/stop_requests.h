#pragma once
#include <QObject>
#include <memory>

class QDialog;
class QSocketNotifier;

// SIGINT and SIGTERM end the window like its Close button, so the ports are
// released and virtual ports' links removed; without this they would kill the
// process on the spot. A menu or box open over the window goes first.
class StopRequests {
public:
    // Before the QApplication: the threads Qt starts inherit the blocked mask.
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    void EndOnStop(QDialog* dialog);

private:
    static void EndNestedLoops(QDialog* dialog);

    int m_signalFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
