#include "app/dialog_builder.h"

#include "app/log_view.h"
#include "settings/control_ids.h"

#include <QComboBox>
#include <QDialog>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

namespace {

// An address field: only digits can be typed, as with ES_NUMBER. Text that
// arrives otherwise (pasted, dropped, set by the program) is kept as it is.
class DigitsEdit : public QLineEdit {
public:
    explicit DigitsEdit(QWidget* parent) : QLineEdit(parent)
    {
        // Composed input would bypass the key filter; digits need no method.
        setAttribute(Qt::WA_InputMethodEnabled, false);
    }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        const QString text = e->text();
        const bool typed = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        const bool nonDigit = std::any_of(text.begin(), text.end(), [](QChar c) {
            return c.isPrint() && (c < QLatin1Char('0') || c > QLatin1Char('9'));
        });
        if (typed && nonDigit) {
            e->accept(); // swallowed, not passed on to the dialog
            return;
        }
        QLineEdit::keyPressEvent(e);
    }
};

QWidget* MakeControl(QWidget* page, const ControlTemplate& c, const QIcon& icon)
{
    const QString text = QString::fromUtf8(c.text);
    switch (c.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton: {
        auto* b = new QPushButton(text, page);
        b->setAutoDefault(false);
        b->setDefault(c.kind == ControlKind::DefaultPushButton);
        return b;
    }
    case ControlKind::StaticText:
        return new QLabel(text, page);
    case ControlKind::StaticIcon: {
        auto* l = new QLabel(page);
        // Large enough to stay sharp on a 2x screen; drawn at the control's size.
        l->setPixmap(icon.pixmap(128, 128));
        l->setScaledContents(true);
        return l;
    }
    case ControlKind::Edit:
        return new QLineEdit(page);
    case ControlKind::NumberEdit:
        return new DigitsEdit(page);
    case ControlKind::DropList: {
        auto* combo = new QComboBox(page);
        combo->setEditable(false);
        return combo;
    }
    case ControlKind::LogPane:
    case ControlKind::LogPaneWide:
        return new LogView(c.kind == ControlKind::LogPaneWide, page);
    }
    return nullptr;
}

// The frame the main template asks for: caption, system menu, minimise
// box and a sizing border, no maximise box.
constexpr Qt::WindowFlags kResizableFrame = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
    | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

} // namespace

std::vector<BuiltControl> BuildDialog(QDialog* dialog, const DialogTemplate& tpl, const QIcon& icon, AnchorRule anchors)
{
    dialog->setWindowTitle(QString::fromUtf8(tpl.caption));
    if (anchors)
        dialog->setWindowFlags(kResizableFrame);
    auto* page = new DialogPage(dialog, tpl, anchors);
    std::vector<BuiltControl> built;
    QWidget* previous = nullptr;
    for (std::size_t i = 0; i < tpl.count; ++i) {
        const ControlTemplate& c = tpl.controls[i];
        QWidget* w = MakeControl(page, c, icon);
        page->Add(c, w);
        if (c.id != IDC_STATIC)
            w->setObjectName(QStringLiteral("ctl%1").arg(c.id));
        if (w->focusPolicy() != Qt::NoFocus) {
            if (previous)
                QWidget::setTabOrder(previous, w);
            previous = w;
        }
        built.push_back({&c, w});
    }
    page->Rescale();
    return built;
}
