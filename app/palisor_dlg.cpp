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

#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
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

void PostToDialog(void* owner, unsigned message, std::uintptr_t, std::intptr_t lParam)
{
    QCoreApplication::postEvent(static_cast<CPalisorDlg*>(owner), new PalisorMessageEvent(message, lParam));
}

} // namespace

PalisorMessageEvent::PalisorMessageEvent(unsigned message, std::intptr_t lParam)
    : QEvent(TypeOf(message)), m_message(message), m_lParam(lParam)
{
}

QEvent::Type PalisorMessageEvent::TypeOf(unsigned message)
{
    return static_cast<QEvent::Type>(QEvent::User + static_cast<int>(message));
}

CPalisorDlg::CPalisorDlg() : m_icon(AppIcon())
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

std::string CPalisorDlg::GetFieldText(int id) const
{
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id)))
        return edit->text().toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(id)))
        return combo->currentText().toStdString();
    return {};
}

void CPalisorDlg::SetFieldText(int id, const std::string& text)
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
    // WM_SEND_232 and WM_SEND_485 arrive as events: see event().
}

bool CPalisorDlg::event(QEvent* e)
{
    if (e->type() == PalisorMessageEvent::TypeOf(WM_SEND_232) || e->type() == PalisorMessageEvent::TypeOf(WM_SEND_485)) {
        // A reply asked for after the dialog ended is not sent.
        if (!m_ended) {
            const auto* m = static_cast<PalisorMessageEvent*>(e);
            OnReplyMessage(Fields(), m->message(), m->lParam());
        }
        return true;
    }
    return QDialog::event(e);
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
    const std::string stored232 = ReadSetting("PORT_232");
    const std::string stored485 = ReadSetting("PORT_485");
    const std::vector<int> found = ScanPorts(stored232, stored485);

    AttachChannels(m_log232->Hooks(), m_log485->Hooks(), MainWindow {this, &PostToDialog});

    // As two Open clicks, except that a stored port the scan did not find
    // keeps its key and its list entry, and is retried.
    StartChannel(Channel::k232, stored232, found);
    StartChannel(Channel::k485, stored485, found);
    LoadStoredValues();
}

std::vector<int> CPalisorDlg::ScanPorts(const std::string& stored232, const std::string& stored485)
{
    const ComPortMap map = LoadComPortMap();
    std::vector<int> found;
    for (int n = kFirstComPort; n <= kLastComPort; ++n)
        if (ProbeSerialDevice(map[n - 1]))
            found.push_back(n);
    const std::pair<QComboBox*, const std::string*> lists[] = {{m_portList232, &stored232},
                                                                {m_portList485, &stored485}};
    for (const auto& [list, stored] : lists) {
        for (int n : PortListEntries(found, *stored)) {
            list->addItem(QString::number(n));
            list->setItemData(list->count() - 1, QString::fromStdString(DeviceDisplayName(map[n - 1])),
                              Qt::ToolTipRole);
        }
        list->setCurrentIndex(list->findText(QString::fromStdString(*stored)));
        // The list's tooltip is the device of its entry, from the start on.
        auto showDevice = [list = list] { list->setToolTip(list->currentData(Qt::ToolTipRole).toString()); };
        showDevice();
        connect(list, &QComboBox::currentIndexChanged, list, showDevice);
    }
    return found;
}

void CPalisorDlg::OnOpen232()
{
    OpenChannel(Channel::k232, m_portList232->currentText().toStdString());
}

void CPalisorDlg::OnOpen485()
{
    OpenChannel(Channel::k485, m_portList485->currentText().toStdString());
}

void CPalisorDlg::LoadStoredValues()
{
    LoadStoredFields(Fields());
}

DialogFields CPalisorDlg::Fields()
{
    return FieldsOf(*this);
}

int CPalisorDlg::OnSend232()
{
    return SendReply232(Fields(), g_link232);
}

int CPalisorDlg::OnMsgSend232(std::uintptr_t, std::intptr_t)
{
    OnSend232();
    return 1;
}

int CPalisorDlg::OnSend485(std::uintptr_t, std::intptr_t lParam)
{
    return SendReply485(Fields(), g_link485, static_cast<int>(lParam));
}

int CPalisorDlg::FillDeviceValue(int address, Frame485& frame)
{
    return ::FillDeviceValue(Fields(), address, frame, g_link485);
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
    DetachChannels();
}
