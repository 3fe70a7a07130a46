#include "app/log_view.h"

#include <QKeyEvent>
#include <QMetaObject>
#include <QScrollBar>
#include <QTextCursor>

LogView::LogView(bool horizontalScroll, QWidget* parent) : QPlainTextEdit(parent)
{
    setUndoRedoEnabled(false); // log lines are not the operator's edits
    // One more block than lines: the text always ends in an empty line.
    setMaximumBlockCount(kMaxLines + 1);
    setLineWrapMode(horizontalScroll ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(horizontalScroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(kFlushMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &LogView::Flush);
}

void LogView::AppendLine(const std::string& line)
{
    QString text = QString::fromStdString(line);
    text.remove(QLatin1Char('\r'));
    m_pending += text;
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void LogView::Flush()
{
    m_flushTimer.stop();
    if (m_pending.isEmpty())
        return;
    // A cursor of our own leaves the operator's caret and selection alone.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(m_pending);
    m_pending.clear();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        e->ignore(); // the dialog's Enter, as everywhere else in it
        return;
    case Qt::Key_Tab:
        if (e->modifiers() & Qt::ControlModifier) {
            insertPlainText(QStringLiteral("\t"));
            return;
        }
        break;
    default:
        break;
    }
    QPlainTextEdit::keyPressEvent(e);
}

LogPane LogView::Hooks()
{
    LogPane pane;
    pane.owner = this;
    pane.pfnInsertLine = &LogView::InsertLine;
    pane.pfnRunOnUiThread = &LogView::RunOnUiThread;
    pane.pfnRunOnUiThreadLater = &LogView::RunOnUiThreadLater;
    return pane;
}

void LogView::InsertLine(void* owner, const std::string& line)
{
    static_cast<LogView*>(owner)->AppendLine(line);
}

void LogView::RunOnUiThread(void* owner, std::function<void()> task)
{
    // Queued to this widget: a task for a pane that is gone is dropped.
    QMetaObject::invokeMethod(static_cast<LogView*>(owner), std::move(task), Qt::QueuedConnection);
}

void LogView::RunOnUiThreadLater(void* owner, int milliseconds, std::function<void()> task)
{
    // Tied to this widget as well: it never runs once the pane is gone.
    QTimer::singleShot(milliseconds, static_cast<LogView*>(owner), std::move(task));
}
