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
    if (!m_pending.Push(std::move(text)))
        return;
    // The timer belongs to the UI thread: it is started there.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_flushTimer.isActive())
                m_flushTimer.start();
        },
        Qt::QueuedConnection);
}

void LogView::Flush()
{
    m_flushTimer.stop();
    const std::deque<QString> lines = m_pending.Take();
    QString text;
    for (const QString& line : lines)
        text += line;
    if (text.isEmpty())
        return;
    // A cursor of our own leaves the operator's caret and selection alone.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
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
