#pragma once
#include "serial/channel_seams.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

// The dialog's UI thread as the core reaches it: tasks are queued to the
// dialog, so a task for a dialog that is gone is dropped.
class DialogUiRunner : public UiRunner {
public:
    explicit DialogUiRunner(QObject* dialog) : m_dialog(dialog) {}

    void Post(std::function<void()> task) override
    {
        QMetaObject::invokeMethod(m_dialog, std::move(task), Qt::QueuedConnection);
    }
    void PostLater(int milliseconds, std::function<void()> task) override
    {
        QTimer::singleShot(milliseconds, m_dialog, std::move(task));
    }

private:
    QObject* m_dialog;
};
