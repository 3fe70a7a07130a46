#include "app/fault_dlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace {

constexpr int kRefreshMs = 500;

QPushButton* Button(const char* text, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    // Push buttons in a dialog are auto-default otherwise, and Enter in a text field would then
    // click one of them.
    b->setAutoDefault(false);
    return b;
}

} // namespace

CFaultDlg::CFaultDlg(FaultTable& faults, QWidget* parent) : QDialog(parent), m_list(faults, *this)
{
    setWindowTitle(QString::fromUtf8("故障"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromUtf8("已设置的故障："), this));
    m_armed = new QListWidget(this);
    m_armed->setObjectName(QStringLiteral("armed"));
    layout->addWidget(m_armed);
    auto* clearRow = new QHBoxLayout;
    QPushButton* clearOne = Button("清除所选", "clearOne", this);
    QPushButton* clearAll = Button("全部清除", "clearAll", this);
    clearRow->addWidget(clearOne);
    clearRow->addWidget(clearAll);
    clearRow->addStretch();
    layout->addLayout(clearRow);
    layout->addWidget(BuildArmForm());
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #b00000"));
    layout->addWidget(m_error);
    connect(clearOne, &QPushButton::clicked, this, [this] { m_list.ClearSelected(); });
    connect(clearAll, &QPushButton::clicked, this, [this] { m_list.ClearAll(); });
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, [this] { m_list.Refresh(); });
}

QWidget* CFaultDlg::BuildArmForm()
{
    auto* form = new QWidget(this);
    auto* fields = new QFormLayout(form);
    fields->setContentsMargins(0, 0, 0, 0);
    m_target = new QLineEdit(QStringLiteral("232"), form);
    m_target->setObjectName(QStringLiteral("target"));
    m_target->setPlaceholderText(QStringLiteral("232 / 485:ADDR"));
    fields->addRow(QString::fromUtf8("目标："), m_target);
    m_kind = new QComboBox(form);
    m_kind->setObjectName(QStringLiteral("kind"));
    for (FaultKind k : kFaultFormKinds)
        m_kind->addItem(QString::fromLatin1(FaultKindName(k)));
    fields->addRow(QString::fromUtf8("类型："), m_kind);
    m_argument = new QLineEdit(form);
    m_argument->setObjectName(QStringLiteral("argument"));
    m_argument->setPlaceholderText(QStringLiteral("800 jitter=200"));
    fields->addRow(QString::fromUtf8("参数："), m_argument);
    auto* limitRow = new QHBoxLayout;
    m_limit = new QComboBox(form);
    m_limit->setObjectName(QStringLiteral("limit"));
    // Arm casts the index to FaultLimit, so the order of these entries must match that enum's
    // values; index 0 also disables the text field beside them.
    m_limit->addItems({QString::fromUtf8("直到清除"), QString::fromUtf8("次数"), QString::fromUtf8("秒数")});
    m_limitText = new QLineEdit(form);
    m_limitText->setObjectName(QStringLiteral("limitText"));
    limitRow->addWidget(m_limit);
    limitRow->addWidget(m_limitText);
    fields->addRow(QString::fromUtf8("持续："), limitRow);
    QPushButton* arm = Button("设置故障", "arm", form);
    fields->addRow(QString(), arm);
    connect(arm, &QPushButton::clicked, this, [this] { Arm(); });
    auto limitShown = [this] { m_limitText->setEnabled(m_limit->currentIndex() != 0); };
    // Called once by hand, since the signal is connected only afterwards: entry 0 is current at
    // the start, so the text field begins disabled.
    limitShown();
    connect(m_limit, &QComboBox::currentIndexChanged, this, limitShown);
    return form;
}

std::string CFaultDlg::Arm()
{
    const std::string error = m_list.Arm({m_target->text().toStdString(), m_kind->currentText().toStdString(),
                                          m_argument->text().toStdString(),
                                          static_cast<FaultLimit>(m_limit->currentIndex()),
                                          m_limitText->text().toStdString()});
    m_error->setText(QString::fromStdString(error));
    return error;
}

int CFaultDlg::SelectedRow() const
{
    return m_armed->currentItem() ? m_armed->currentRow() : -1;
}

void CFaultDlg::ShowRows(const std::vector<std::string>& rows, int selected)
{
    m_armed->clear();
    for (const std::string& row : rows)
        new QListWidgetItem(QString::fromStdString(row), m_armed);
    if (selected >= 0)
        m_armed->setCurrentRow(selected);
}

void CFaultDlg::showEvent(QShowEvent* e)
{
    m_list.Refresh();
    m_refresh.start();
    QDialog::showEvent(e);
}

void CFaultDlg::hideEvent(QHideEvent* e)
{
    m_refresh.stop();
    QDialog::hideEvent(e);
}
