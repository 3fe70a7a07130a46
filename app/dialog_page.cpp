#include "app/dialog_page.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Windows sizes a drop list's closed field from the font; the template's
// height is that of the dropped-down list. This is the least it gets.
constexpr int kDropListDlu = 14;

int Share(double share, int extra)
{
    return int(std::lround(share * extra));
}

} // namespace

DialogPage::DialogPage(QDialog* dialog, const DialogTemplate& tpl, AnchorRule anchors)
    : m_area(new QScrollArea(dialog)), m_tpl(tpl), m_anchors(anchors)
{
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setFocusPolicy(Qt::NoFocus); // Tab walks the controls only
    m_area->setWidgetResizable(true);
    m_area->setWidget(this);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_area);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && isAncestorOf(now))
            ShowWhole(now);
    });
}

void DialogPage::ShowWhole(QWidget* control)
{
    // The scroll area by itself only brings the caret into view.
    constexpr int kMargin = 8;
    const QRect r(control->mapTo(this, QPoint(0, 0)), control->size());
    m_area->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + kMargin, r.height() / 2 + kMargin);
}

void DialogPage::Add(const ControlTemplate& c, QWidget* control)
{
    m_items.push_back({&c, control, m_anchors ? m_anchors(c) : Anchor {}, QRect()});
}

QRect DialogPage::HomeRect(const ControlTemplate& c, const DialogUnits& units, QWidget* control) const
{
    QRect r = units.ToPixels(c.x, c.y, c.width, c.height);
    switch (c.kind) {
    case ControlKind::DropList:
        r.setHeight(std::max(units.ToPixels(0, 0, 0, kDropListDlu).height(), control->sizeHint().height()));
        break;
    case ControlKind::StaticText: {
        // A text never clips: its control widens when the font needs more room.
        const QSize need = fontMetrics().size(Qt::TextSingleLine, QString::fromUtf8(c.text));
        r.setWidth(std::max(r.width(), need.width() + 1));
        r.setHeight(std::max(r.height(), need.height()));
        break;
    }
    case ControlKind::StaticIcon: // an icon stays square
        r.setSize(QSize(1, 1) * std::min(r.width(), r.height()));
        break;
    default:
        break;
    }
    return r;
}

void DialogPage::Rescale()
{
    m_dpiX = logicalDpiX();
    m_dpiY = logicalDpiY();
    const DialogUnits units = DialogUnits::ForDpi(m_dpiX, m_dpiY);
    setFont(FitDialogFont(m_tpl, units, this));
    for (Item& item : m_items)
        item.home = HomeRect(*item.tpl, units, item.control);
    setMinimumSize(units.ToPixels(0, 0, m_tpl.width, m_tpl.height).size());
    Place();
    SizeWindow();
}

// The window manager's frame until the window is shown and it is known:
// a title bar and thin borders.
QMargins DialogPage::FrameMargins() const
{
    const QWidget* win = window();
    const QRect frame = win->frameGeometry(), client = win->geometry();
    if (frame == client)
        return QMargins(8, 32, 8, 8);
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

void DialogPage::SizeWindow()
{
    QWidget* win = window();
    if (!m_anchors) {
        win->setFixedSize(TemplateSize());
        return;
    }
    // On a screen smaller than the template the window takes what there is
    // and the page scrolls.
    const QMargins frame = FrameMargins();
    const QRect room = win->screen()->availableGeometry() - frame;
    win->resize(TemplateSize().boundedTo(room.size()));
}

void DialogPage::CentreWindow()
{
    // Qt centres a dialog's client area and guesses the frame; on X11 that
    // puts the title bar above the screen once the dialog fills most of it.
    // Centre the frame itself, never above or left of the work area.
    QWidget* win = window();
    const QMargins frame = FrameMargins();
    const QRect area = win->screen()->availableGeometry();
    const QSize outer = win->size().grownBy(frame);
    const QPoint origin(area.left() + std::max(0, (area.width() - outer.width()) / 2),
                        area.top() + std::max(0, (area.height() - outer.height()) / 2));
    // Before it is shown Qt places the client area; the frame goes around it.
    win->move(origin + QPoint(frame.left(), frame.top()));
}

bool DialogPage::DpiChanged() const
{
    return logicalDpiX() != m_dpiX || logicalDpiY() != m_dpiY;
}

bool DialogPage::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::Show:
        // The window may be about to open on another screen than the one it
        // was built for, or on one too small for it.
        if (!m_shown && !e->spontaneous()) {
            m_shown = true;
            if (DpiChanged())
                Rescale();
            else
                SizeWindow();
            if (m_anchors && !window()->testAttribute(Qt::WA_Moved))
                CentreWindow();
        }
        break;
    case QEvent::ScreenChangeInternal:
        if (DpiChanged())
            Rescale();
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

void DialogPage::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    Place();
}

void DialogPage::Place()
{
    const int dx = std::max(0, width() - minimumWidth());
    const int dy = std::max(0, height() - minimumHeight());
    for (const Item& item : m_items) {
        const Anchor& a = item.anchor;
        const QRect& h = item.home;
        const QPoint topLeft(h.left() + Share(a.moveX, dx), h.top() + Share(a.moveY, dy));
        const QPoint bottomRight(h.right() + Share(a.moveX + a.growX, dx), h.bottom() + Share(a.moveY + a.growY, dy));
        item.control->setGeometry(QRect(topLeft, bottomRight));
    }
}
