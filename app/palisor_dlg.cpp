#include "app/palisor_dlg.h"

#include "app/about_dlg.h"
#include "app/app_icon.h"
#include "app/dialog_builder.h"
#include "app/log_view.h"
#include "responders/channel_wiring.h"
#include "serial/port_map.h"
#include "serial/serial_port.h"
#include "settings/control_ids.h"
#include "settings/settings.h"
#include "settings/stored_fields.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

namespace {

const char* const kAboutItem = "&About Palisor...";

// What a larger window gives to whom: the log panes take the extra width and
// share the extra height; the 485 panel moves down by the 232 pane's share;
// Close keeps to the bottom right corner.
Anchor MainAnchor(const ControlTemplate& c)
{
    constexpr int kPanel485Top = 200; // dialog units, between the two panels
    switch (c.id) {
    case IDC_LOG232:
        return {0, 0, 1, 0.5};
    case IDC_LOG485:
        return {0, 0.5, 1, 0.5};
    case IDC_BTN_CLOSE:
        return {1, 1, 0, 0};
    default:
        return {0, c.y >= kPanel485Top ? 0.5 : 0, 0, 0};
    }
}

} // namespace

CPalisorDlg::CPalisorDlg()
    : m_icon(AppIcon()), m_fields(g_panel, m_ui, [this](int id, const std::string& text) { ShowFieldText(id, text); })
{
    for (const BuiltControl& c : BuildDialog(this, kMainDialogTemplate, m_icon, &MainAnchor))
        if (c.tpl->id != -1)
            m_controls[c.tpl->id] = c.widget;
    m_log232 = static_cast<LogView*>(GetDlgItem(IDC_LOG232));
    m_portList232 = static_cast<QComboBox*>(GetDlgItem(IDC_COMBO_PORT232));
    m_log485 = static_cast<LogView*>(GetDlgItem(IDC_LOG485));
    m_portList485 = static_cast<QComboBox*>(GetDlgItem(IDC_COMBO_PORT485));
    ConnectMessageMap();
    OnInitDialog();
}

CPalisorDlg::~CPalisorDlg()
{
    DetachLinks();
}

QWidget* CPalisorDlg::GetDlgItem(int id) const
{
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

std::string CPalisorDlg::GetFieldText(int id)
{
    if (m_fields.TextOf(id))
        m_fields.ShowAll();
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id)))
        return edit->text().toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(id)))
        return combo->currentText().toStdString();
    return {};
}

void CPalisorDlg::SetFieldText(int id, const std::string& text)
{
    ShowFieldText(id, text);
    m_fields.Edited(id, text);
}

void CPalisorDlg::ShowFieldText(int id, const std::string& text)
{
    auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id));
    const QString value = QString::fromStdString(text);
    // An unchanged text is left alone, so an operator's caret in the field
    // stays where it is while the replies go on.
    if (edit && edit->text() != value)
        edit->setText(value);
}

// The routing table: each button and private message to its handler.
void CPalisorDlg::ConnectMessageMap()
{
    auto button = [this](int id) { return static_cast<QPushButton*>(GetDlgItem(id)); };
    connect(button(IDC_BTN_OPEN232), &QPushButton::clicked, this, [this] { OnOpen232(); });
    connect(button(IDC_BTN_SEND232), &QPushButton::clicked, this, [this] { OnSend232(); });
    connect(button(IDC_BTN_OPEN485), &QPushButton::clicked, this, [this] { OnOpen485(); });
    connect(button(IDC_BTN_CLOSE), &QPushButton::clicked, this, &QDialog::reject);
    // Each keystroke in a value field goes into the panel.
    for (const StoredField& f : StoredFieldTable()) {
        auto* edit = static_cast<QLineEdit*>(GetDlgItem(f.controlId));
        connect(edit, &QLineEdit::textEdited, this,
                [this, id = f.controlId](const QString& text) { m_fields.Edited(id, text.toStdString()); });
    }
}

void CPalisorDlg::contextMenuEvent(QContextMenuEvent* e)
{
    // The window manager owns the title-bar menu; the About item lives here.
    QMenu menu(this);
    menu.addSeparator();
    QAction* about = menu.addAction(QString::fromUtf8(kAboutItem));
    if (menu.exec(e->globalPos()) == about)
        OnSysCommand(IDM_SYSMENU_ABOUT);
}

void CPalisorDlg::OnSysCommand(unsigned id)
{
    if ((id & 0xFFF0) == IDM_SYSMENU_ABOUT) {
        CAboutDlg about(this);
        about.exec();
    }
}

void CPalisorDlg::OnInitDialog()
{
    setWindowIcon(m_icon);
    // A settings file that must not be read (a pipe would hang the start)
    // is said once in both panes; the window goes on without settings.
    if (const std::string refusal = SettingsFileRefusal(); !refusal.empty())
        for (LogView* pane : {m_log232, m_log485})
            pane->AppendLine(refusal + ": no setting is read or saved\r\n");
    AttachChannels(*m_log232, *m_log485, m_ui);
    FillPortLists(StartChannels());
    m_fields.Bind();
}

void CPalisorDlg::FillPortLists(const StartedChannels& started)
{
    const std::pair<QComboBox*, const std::vector<ListedPort>*> lists[] = {{m_portList232, &started.list232},
                                                                          {m_portList485, &started.list485}};
    for (const auto& [list, entries] : lists)
        for (const ListedPort& port : *entries) {
            list->addItem(QString::fromStdString(port.text));
            list->setItemData(list->count() - 1, QString::fromStdString(DeviceDisplayName(port.device)),
                              Qt::ToolTipRole);
        }
    m_portList232->setCurrentIndex(started.selected232);
    m_portList485->setCurrentIndex(started.selected485);
    // The list's tooltip is the device of its entry, from the start on.
    for (QComboBox* list : {m_portList232, m_portList485}) {
        auto showDevice = [list] { list->setToolTip(list->currentData(Qt::ToolTipRole).toString()); };
        showDevice();
        connect(list, &QComboBox::currentIndexChanged, list, showDevice);
    }
}

void CPalisorDlg::OnOpen232()
{
    OpenChannel(Channel::k232, m_portList232->currentText().toStdString());
}

void CPalisorDlg::OnOpen485()
{
    OpenChannel(Channel::k485, m_portList485->currentText().toStdString());
}

int CPalisorDlg::OnSend232()
{
    return g_replies.Send232();
}

int CPalisorDlg::OnMsgSend232(std::uintptr_t, std::intptr_t)
{
    OnSend232();
    return 1;
}

int CPalisorDlg::OnSend485(std::uintptr_t, std::intptr_t lParam)
{
    return SendReply485(g_panel, g_link485, static_cast<int>(lParam));
}

int CPalisorDlg::FillDeviceValue(int address, Frame485& frame)
{
    return ::FillDeviceValue(g_panel, address, frame, g_link485);
}

void CPalisorDlg::keyPressEvent(QKeyEvent* e)
{
    // Enter ends the dialog (OK) unless a button has the focus, which it
    // then presses; Escape cancels, as QDialog does.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (auto* b = qobject_cast<QPushButton*>(focusWidget()))
            b->click();
        else
            accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void CPalisorDlg::done(int result)
{
    DetachLinks();
    QDialog::done(result);
}

void CPalisorDlg::DetachLinks()
{
    if (m_ended)
        return;
    m_ended = true;
    DetachChannels(); // no reader runs after this: the fields can let go
    m_fields.Unbind();
}
