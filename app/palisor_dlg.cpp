#include "app/palisor_dlg.h"

#include "app/about_dlg.h"
#include "app/app_icon.h"
#include "app/dialog_builder.h"
#include "app/fault_dlg.h"
#include "app/figures_dlg.h"
#include "app/log_view.h"
#include "control/automation.h"
#include "responders/channel_wiring.h"
#include "responders/reply_routines.h"
#include "serial/port_map.h"
#include "serial/serial_port.h"
#include "settings/control_ids.h"
#include "settings/settings.h"
#include "settings/stored_fields.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>

namespace {

const char* const kStopScenarioItem = "停止场景(&S)";
constexpr int kDrivenRefreshMs = 250;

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

CPalisorDlg::CPalisorDlg(Automation& automation)
    : m_automation(automation), m_icon(AppIcon()), m_fields(g_panel, m_ui, [this](int id, const std::string& text) { ShowFieldText(id, text); })
{
    for (const BuiltControl& c : BuildDialog(this, kMainDialogTemplate, m_icon, &MainAnchor))
        if (c.tpl->id != IDC_STATIC)
            m_controls[c.tpl->id] = c.widget;
    m_log232 = static_cast<LogView*>(GetDlgItem(IDC_LOG232));
    m_portList232 = static_cast<QComboBox*>(GetDlgItem(IDC_COMBO_PORT232));
    m_log485 = static_cast<LogView*>(GetDlgItem(IDC_LOG485));
    m_portList485 = static_cast<QComboBox*>(GetDlgItem(IDC_COMBO_PORT485));
    m_caption = windowTitle();
    ConnectMessageMap();
    OnInitDialog();
}

CPalisorDlg::~CPalisorDlg()
{
    disconnect(m_focusWatch); // QDialog's own end moves the focus, when the fields are gone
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
    // An unchanged text is left alone, and so is the field the operator is
    // typing in: a reply's normalised text would take their caret and
    // selection. It shows the panel's text once they leave it.
    if (edit && edit->text() != value && !(edit->hasFocus() && !edit->isReadOnly()))
        edit->setText(value);
}

void CPalisorDlg::MarkDriven(int id, bool driven)
{
    auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id));
    if (!edit || edit->isReadOnly() == driven)
        return;
    edit->setReadOnly(driven);
    // Driven fields look like labels: what they show is not the operator's.
    QPalette look = palette();
    if (driven)
        look.setColor(QPalette::Base, look.color(QPalette::Window));
    edit->setPalette(look);
}

// The title names the running scenario and its time; the driven fields are
// looked at again a few times a second while it runs, never otherwise.
void CPalisorDlg::ShowScenario(bool running)
{
    QString title = m_caption;
    const auto elapsed = m_automation.scenario().Elapsed(ScenarioSlot::Clock::now());
    if (running && elapsed)
        title += QString::fromStdString(" - 场景 " + m_automation.scenario().Name() + " 运行中 " + ElapsedClockText(*elapsed));
    if (windowTitle() != title)
        setWindowTitle(title);
    if (running && !m_scenarioTimer.isActive())
        m_scenarioTimer.start();
    else if (!running)
        m_scenarioTimer.stop();
}

// The routing table: each button and private message to its handler.
void CPalisorDlg::ConnectMessageMap()
{
    auto button = [this](int id) { return static_cast<QPushButton*>(GetDlgItem(id)); };
    connect(button(IDC_BTN_OPEN232), &QPushButton::clicked, this, [this] { OnOpen232(); });
    connect(button(IDC_BTN_SEND232), &QPushButton::clicked, this, [this] { OnSend232(); });
    connect(button(IDC_BTN_OPEN485), &QPushButton::clicked, this, [this] { OnOpen485(); });
    connect(button(IDC_BTN_CLOSE), &QPushButton::clicked, this, &QDialog::reject);
    m_scenarioTimer.setInterval(kDrivenRefreshMs);
    connect(&m_scenarioTimer, &QTimer::timeout, this, [this] { m_fields.ShowAll(); });
    // Each keystroke in a value field goes into the panel.
    for (const StoredField& f : StoredFieldTable()) {
        auto* edit = static_cast<QLineEdit*>(GetDlgItem(f.controlId));
        connect(edit, &QLineEdit::textEdited, this,
                [this, id = f.controlId](const QString& text) { m_fields.Edited(id, text.toStdString()); });
    }
    // A field the operator leaves shows what the replies made of its text.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget*) {
        for (const StoredField& f : StoredFieldTable())
            if (old == GetDlgItem(f.controlId)) {
                m_fields.ShowAll();
                return;
            }
    });
}

void CPalisorDlg::contextMenuEvent(QContextMenuEvent* e)
{
    // The window manager owns the title-bar menu; these items live here.
    QMenu menu(this);
    menu.addAction(QString::fromUtf8(kMenuFaultsText))->setData(IDM_SYSMENU_FAULTS);
    menu.addAction(QString::fromUtf8(kMenuFiguresText))->setData(IDM_SYSMENU_FIGURES);
    menu.addAction(QString::fromUtf8(kMenuLoadScenarioText))->setData(IDM_SYSMENU_SCENARIO_LOAD);
    QAction* stop = menu.addAction(QString::fromUtf8(kStopScenarioItem));
    stop->setData(IDM_SYSMENU_SCENARIO_STOP);
    stop->setEnabled(!m_automation.scenario().Name().empty());
    menu.addSeparator();
    menu.addAction(QString::fromUtf8(kMenuAboutText))->setData(IDM_SYSMENU_ABOUT);
    if (QAction* chosen = menu.exec(e->globalPos()))
        OnSysCommand(chosen->data().toUInt());
}

void CPalisorDlg::OnSysCommand(unsigned id)
{
    RunMenuCommand(id, {[this] { OnAbout(); }, [this] { OnFaults(); }, [this] { OnLoadScenario(); },
                        [this] { OnStopScenario(); }, [this] { OnFigures(); }});
}

void CPalisorDlg::OnAbout()
{
    CAboutDlg about(this);
    about.exec();
}

void CPalisorDlg::OnLoadScenario()
{
    const QString path = QFileDialog::getOpenFileName(this, QString::fromUtf8("加载场景"), QString(),
                                                      QString::fromUtf8("场景文件 (*.toml);;所有文件 (*)"));
    if (!path.isEmpty())
        LoadScenarioFile(path);
}

CFaultDlg* CPalisorDlg::OnFaults()
{
    if (!m_faultDlg)
        m_faultDlg = new CFaultDlg(m_automation.faults(), this);
    m_faultDlg->show();
    m_faultDlg->raise();
    m_faultDlg->activateWindow();
    return m_faultDlg;
}

CFiguresDlg* CPalisorDlg::OnFigures()
{
    if (!m_figuresDlg)
        m_figuresDlg = new CFiguresDlg(m_automation.figures(), this);
    m_figuresDlg->show();
    m_figuresDlg->raise();
    m_figuresDlg->activateWindow();
    return m_figuresDlg;
}

std::string CPalisorDlg::LoadScenarioFile(const QString& path)
{
    const std::string error = m_automation.scenario().Load(path.toStdString());
    if (!error.empty()) {
        // Not modal in the event loop's sense: the replies and the panes go on.
        auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8("加载场景"),
                                    QString::fromUtf8("场景文件未加载：\n") + QString::fromStdString(error),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    m_fields.ShowAll();
    return error;
}

void CPalisorDlg::OnStopScenario()
{
    m_automation.scenario().Stop();
    m_fields.ShowAll();
}

void CPalisorDlg::OnInitDialog()
{
    setWindowIcon(m_icon);
    // A settings file that must not be read (a pipe would hang the start)
    // is said once in both panes; the window goes on without settings.
    // A second [Config] section is read past: said once too.
    std::string said = SettingsFileRefusal();
    said = said.empty() ? SettingsFileWarning() : said + ": no setting is read or saved";
    if (!said.empty())
        for (LogView* pane : {m_log232, m_log485})
            pane->AppendLine(said + "\r\n");
    AttachChannels(*m_log232, *m_log485, m_ui);
    FillPortLists(StartChannels());
    m_fields.ShowDriven({[this](int id, bool driven) { MarkDriven(id, driven); },
                         [this](bool running) { ShowScenario(running); }});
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

int CPalisorDlg::OnSend485(std::uintptr_t, std::intptr_t lParam)
{
    return SendReply485(g_panel, g_link485, static_cast<int>(lParam));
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
    m_scenarioTimer.stop();
}
