#include "app/figures_dlg.h"

#include "control/figure_rows.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kRefreshMs = 500;

// A cell's text, set only when it changed: a refresh leaves a steady table
// (and the operator's scrolling) alone.
void ShowCell(QTableWidget* table, int row, int column, const std::string& text, bool heading)
{
    const QString shown = QString::fromStdString(text);
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled);
        table->setItem(row, column, item);
    }
    if (item->text() != shown)
        item->setText(shown);
    QFont font = item->font();
    if (font.bold() != heading) {
        font.setBold(heading);
        item->setFont(font);
    }
}

} // namespace

CFiguresDlg::CFiguresDlg(BackendFigures& figures, QWidget* parent) : QDialog(parent), m_figures(figures)
{
    setWindowTitle(QString::fromUtf8("后台统计"));
    auto* layout = new QVBoxLayout(this);
    m_table = new QTableWidget(0, 2, this);
    m_table->setObjectName(QStringLiteral("figures"));
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(m_table);
    auto* buttons = new QHBoxLayout;
    auto* reset = new QPushButton(QString::fromUtf8("重置"), this);
    reset->setObjectName(QStringLiteral("reset"));
    reset->setAutoDefault(false);
    buttons->addWidget(reset);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(reset, &QPushButton::clicked, this, [this] {
        m_figures.Reset();
        Refresh();
    });
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, [this] { Refresh(); });
    // Wide enough for a line's widest texts, tall enough for both lines and
    // an address without a scroll bar, within the screen.
    const QFontMetrics fm = fontMetrics();
    const int rowHeight = fm.height() + 6;
    const int wide = fm.horizontalAdvance(QString::fromUtf8("轮询间隔（毫秒）    平均 10000.0  p95 10000.0  最大 10000.0")) + 60;
    int tall = rowHeight * 42 + 60;
    if (const QScreen* screen = parent ? parent->screen() : nullptr)
        tall = std::min(tall, screen->availableGeometry().height() * 9 / 10);
    resize(wide, tall);
}

void CFiguresDlg::Refresh()
{
    const std::vector<FigureRow> rows = BackendFigureRows(m_figures);
    if (m_table->rowCount() != static_cast<int>(rows.size()))
        m_table->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const FigureRow& row = rows[static_cast<std::size_t>(i)];
        ShowCell(m_table, i, 0, row.label, row.heading);
        ShowCell(m_table, i, 1, row.text, row.heading);
    }
    // The labels' column, with a gap before the texts.
    m_table->resizeColumnToContents(0);
    m_table->setColumnWidth(0, m_table->columnWidth(0) + fontMetrics().horizontalAdvance(QStringLiteral("MMM")));
}

void CFiguresDlg::showEvent(QShowEvent* e)
{
    Refresh();
    m_refresh.start();
    QDialog::showEvent(e);
}

void CFiguresDlg::hideEvent(QHideEvent* e)
{
    m_refresh.stop();
    QDialog::hideEvent(e);
}
