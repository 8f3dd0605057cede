/*
 * Shows a bold title above a read-only two-column table. setRows replaces the title and the rows
 * together, and clear restores the default title and drops the rows, so either call leaves nothing
 * of an earlier selection behind.
 */
#include "app/info_panel.h"

#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const QString kDefaultTitle = QStringLiteral("信息");

} // namespace

InfoPanel::InfoPanel(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(4);

    title = new QLabel(kDefaultTitle, this);
    title->setObjectName(QStringLiteral("infoTitle"));
    title->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(QStringLiteral("#d6d8de")));
    layout->addWidget(title);

    rowsTable = new QTableWidget(0, 2, this);
    rowsTable->setObjectName(QStringLiteral("infoTable"));
    rowsTable->horizontalHeader()->hide();
    rowsTable->verticalHeader()->hide();
    rowsTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    rowsTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    rowsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    rowsTable->setSelectionMode(QAbstractItemView::NoSelection);
    rowsTable->setShowGrid(false);
    layout->addWidget(rowsTable);
}

void InfoPanel::clear()
{
    title->setText(kDefaultTitle);
    rowsTable->setRowCount(0);
}

void InfoPanel::setRows(const QString& titleText, const Rows& rows)
{
    title->setText(titleText);
    // Shrinking deletes the surplus rows with their items. Rows that remain keep their old items
    // until setItem below replaces them; the table owns the items it is given and deletes the
    // replaced ones.
    rowsTable->setRowCount(static_cast<int>(rows.size()));
    const QBrush keyColour{QColor(QStringLiteral("#8b8f99"))};
    for (int i = 0; i < rows.size(); ++i) {
        auto* key = new QTableWidgetItem(rows[i].first);
        key->setForeground(keyColour);
        rowsTable->setItem(i, 0, key);
        rowsTable->setItem(i, 1, new QTableWidgetItem(rows[i].second));
    }
    // Has to follow the loop, because the heights are measured from the texts now in the cells.
    rowsTable->resizeRowsToContents();
}
