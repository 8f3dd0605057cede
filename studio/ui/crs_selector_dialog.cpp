/*
 * Lets the user search coordinate systems and hands back the code of the one picked. Each text
 * change restarts a one-shot timer, and its timeout calls runSearch, which refills the list.
 * acceptSelection takes the current row or, with no row, the typed number, stores it and closes
 * the dialog. selectCrs wraps all this in one blocking call.
 */
#include "ui/crs_selector_dialog.h"

#include "scene/crs_database.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

CrsSelectorDialog::CrsSelectorDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("选择坐标系"));
    resize(560, 460);

    auto* layout = new QVBoxLayout(this);

    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("输入名称或 EPSG 代码检索，如 CGCS2000、UTM zone 50N、4547 …"));
    layout->addWidget(m_search);

    m_tree = new QTreeWidget(this);
    m_tree->setHeaderLabels({QStringLiteral("EPSG"), QStringLiteral("名称"), QStringLiteral("类型")});
    m_tree->setRootIsDecorated(false);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    layout->addWidget(m_tree, 1);

    m_status = new QLabel(this);
    m_status->setStyleSheet(QStringLiteral("color:#888;"));
    layout->addWidget(m_status);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);

    m_debounce = new QTimer(this);
    // start() on a running timer begins the interval again, so typing 4547 with less than 250 ms
    // between keys costs one search, 250 ms after the last key.
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(kSearchDelayMs);

    connect(buttons, &QDialogButtonBox::accepted, this, &CrsSelectorDialog::acceptSelection);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this] { acceptSelection(); });
    connect(m_search, &QLineEdit::textChanged, m_debounce, qOverload<>(&QTimer::start));
    connect(m_debounce, &QTimer::timeout, this, &CrsSelectorDialog::runSearch);

    if (!CrsDatabase::instance().isOpen())
        m_status->setText(QStringLiteral("坐标系数据库不可用（未找到引擎 data/proj.db），请手工输入 EPSG 代码。"));
}

CrsSelectorDialog::~CrsSelectorDialog() = default;

void CrsSelectorDialog::runSearch()
{
    // Cleared before the check for blank text, so emptying the field also empties the list and
    // leaves no row for acceptSelection to take.
    m_tree->clear();
    const QString text = m_search->text().trimmed();
    if (text.isEmpty())
        return;
    const QList<CrsRecord> records = CrsDatabase::instance().searchCrs(text, kSearchLimit);
    for (const CrsRecord& rec : records) {
        // Constructing the item with the tree as parent appends it and gives the tree ownership;
        // clear() deletes it at the next search.
        auto* item = new QTreeWidgetItem(m_tree);
        item->setText(0, QString::number(rec.code));
        item->setText(1, rec.name);
        // A type that starts with "geo" is labelled as longitude and latitude; every other type is
        // shown as projected in metres.
        item->setText(2, rec.type.startsWith(QLatin1String("geo")) ? QStringLiteral("地理（经纬度）")
                                                                    : QStringLiteral("投影（米）"));
    }
    m_status->setText(QStringLiteral("共 %1 条结果").arg(records.size()));
    // Makes the first hit current, so OK works without a click in the list. It also means that a
    // row, when there is one, takes precedence over the typed text.
    if (m_tree->topLevelItemCount() > 0)
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
}

void CrsSelectorDialog::acceptSelection()
{
    // Column 0 holds the code as runSearch wrote it, so toInt reads the same number back.
    if (QTreeWidgetItem* item = m_tree->currentItem()) {
        m_chosenCode = item->text(0).toInt();
    } else {
        bool ok = false;
        const int code = m_search->text().trimmed().toInt(&ok, 10);
        // Returning without accept() keeps the dialog open: "UTM", "0" and "-5" stop here, while
        // "4547" goes through.
        if (!ok || code <= 0)
            return;
        m_chosenCode = code;
    }
    accept();
}

int CrsSelectorDialog::selectCrs(QWidget* parent, int initialCode)
{
    CrsSelectorDialog dlg(parent);
    if (initialCode > 0)
        dlg.m_search->setText(QString::number(initialCode));
    // Searches at once, so the list is filled for the initial code when the dialog appears instead
    // of after the pause. With no initial code the field is blank and the list starts empty.
    dlg.runSearch();
    if (dlg.exec() == QDialog::Accepted)
        return dlg.m_chosenCode;
    return 0;
}
