#include "app/dialog_builder.h"

#include "app/log_view.h"

#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <cmath>

namespace {

// Edit fields and drop lists get this height when the template gives the
// dropped-down list's height instead.
constexpr int kDropListDlu = 14;

QWidget* MakeControl(QDialog* dialog, const ControlTemplate& c, const QIcon& icon)
{
    const QString text = QString::fromUtf8(c.text);
    switch (c.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton: {
        auto* b = new QPushButton(text, dialog);
        b->setAutoDefault(false);
        b->setDefault(c.kind == ControlKind::DefaultPushButton);
        return b;
    }
    case ControlKind::StaticText:
        return new QLabel(text, dialog);
    case ControlKind::StaticIcon: {
        auto* l = new QLabel(dialog);
        l->setPixmap(icon.pixmap(32, 32));
        return l;
    }
    case ControlKind::Edit:
        return new QLineEdit(dialog);
    case ControlKind::NumberEdit: {
        auto* e = new QLineEdit(dialog);
        // Typing is limited to digits; text set by the program is kept as is.
        e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
        return e;
    }
    case ControlKind::DropList: {
        auto* combo = new QComboBox(dialog);
        combo->setEditable(false);
        return combo;
    }
    case ControlKind::LogPane:
    case ControlKind::LogPaneWide:
        return new LogView(c.kind == ControlKind::LogPaneWide, dialog);
    }
    return nullptr;
}

QRect Placement(const ControlTemplate& c, const DialogUnits& u, QWidget* w)
{
    const int height = c.kind == ControlKind::DropList ? kDropListDlu : c.height;
    QRect r = u.ToPixels(c.x, c.y, c.width, height);
    if (c.kind == ControlKind::StaticText) {
        const QFontMetrics fm(w->font());
        const QSize need = fm.size(Qt::TextSingleLine, QString::fromUtf8(c.text));
        r.setWidth(std::max(r.width(), need.width() + 1));
        r.setHeight(std::max(r.height(), need.height()));
    }
    return r;
}

} // namespace

DialogUnits DialogUnits::FromFont(const QFont& font)
{
    const QFontMetricsF fm(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    DialogUnits u;
    u.bx = std::round(fm.horizontalAdvance(letters) / 26.0) / 2.0;
    u.by = std::ceil(fm.height());
    return u;
}

QRect DialogUnits::ToPixels(int x, int y, int width, int height) const
{
    auto px = [&](int dlu) { return int(std::lround(dlu * bx / 4.0)); };
    auto py = [&](int dlu) { return int(std::lround(dlu * by / 8.0)); };
    return QRect(px(x), py(y), px(width), py(height));
}

QFont DialogFont()
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPointSize(9);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

std::vector<BuiltControl> BuildDialog(QDialog* dialog, const DialogTemplate& tpl, const QIcon& icon)
{
    dialog->setFont(DialogFont());
    dialog->setWindowTitle(QString::fromUtf8(tpl.caption));
    const DialogUnits units = DialogUnits::FromFont(dialog->font());
    std::vector<BuiltControl> built;
    QWidget* previous = nullptr;
    for (std::size_t i = 0; i < tpl.count; ++i) {
        const ControlTemplate& c = tpl.controls[i];
        QWidget* w = MakeControl(dialog, c, icon);
        w->setGeometry(Placement(c, units, w));
        if (c.id != -1)
            w->setObjectName(QStringLiteral("ctl%1").arg(c.id));
        if (previous && w->focusPolicy() != Qt::NoFocus)
            QWidget::setTabOrder(previous, w);
        if (w->focusPolicy() != Qt::NoFocus)
            previous = w;
        built.push_back({&c, w});
    }
    dialog->setFixedSize(units.ToPixels(0, 0, tpl.width, tpl.height).size());
    return built;
}
