/*
 * Lists the recent projects and ends with one chosen folder. The list is filled once, in the
 * constructor, by reading the project file of each recent folder for its run state. A choice comes
 * from a list item through acceptItem or from the folder browser, and both store the folder before
 * calling accept(), so selectedDir() is ready when exec returns.
 */
#include "app/open_project_dialog.h"

#include "core/project_record.h"
#include "ui/user_prompts.h"
#include "workflow/recent_projects_db.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

QString OpenProjectDialog::statusLabel(const QString& state)
{
    if (state == QLatin1String("finished"))
        return QStringLiteral("已完成");
    if (state == QLatin1String("running"))
        return QStringLiteral("正在重建");
    if (state == QLatin1String("cancelled"))
        return QStringLiteral("已取消");
    if (state == QLatin1String("failed"))
        return QStringLiteral("失败");
    // Also the answer for an empty or unknown word, which fillRecentList relies on when a project
    // file cannot be loaded.
    return QStringLiteral("未运行");
}

QColor OpenProjectDialog::statusColor(const QString& state)
{
    if (state == QLatin1String("finished"))
        return QColor(0x37, 0xb4, 0x5d);
    if (state == QLatin1String("running"))
        return QColor(0x2d, 0x8c, 0xf0);
    if (state == QLatin1String("failed"))
        return QColor(0xe0, 0x5b, 0x5b);
    // Grey covers "cancelled" as well as empty and unknown words, so a cancelled run differs from
    // one not run by its label alone.
    return QColor(0x8b, 0x8f, 0x99);
}

OpenProjectDialog::OpenProjectDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("打开工程"));
    resize(640, 480);

    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("openProjectList"));
    list->setStyleSheet(QStringLiteral("QListWidget::item { padding: 10px 12px; border-radius: 6px; margin: 2px; }"
                                       "QListWidget::item:hover { background: #232732; }"
                                       "QListWidget::item:selected { background: #253750; }"));
    connect(list, &QListWidget::itemDoubleClicked, this, &OpenProjectDialog::acceptItem);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* browse = buttons->addButton(QStringLiteral("浏览目录…"), QDialogButtonBox::ActionRole);
    QPushButton* open = buttons->addButton(QStringLiteral("打开"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    browse->setObjectName(QStringLiteral("browseButton"));
    open->setObjectName(QStringLiteral("openButton"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(browse, &QPushButton::clicked, this, &OpenProjectDialog::browseDirectory);
    // currentItem() is null while no row is current, and the press then does nothing.
    connect(open, &QPushButton::clicked, this, [this] {
        if (QListWidgetItem* item = list->currentItem())
            acceptItem(item);
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addWidget(buttons);

    fillRecentList();
}

void OpenProjectDialog::fillRecentList()
{
    list->clear();
    for (const RecentProjectRow& row : RecentProjectsDb::list()) {
        // The folder is left out of the list, but its row stays in the database, so the project
        // shows up again once its file is back.
        if (findProjectFile(row.dir).isEmpty())
            continue;
        // A fresh record for each row, so no state is carried over from the project before it.
        ProjectRecord record;
        const QString state = record.load(row.dir) ? record.lastRunState : QString();
        // The four-argument arg() substitutes in one pass, so a project name containing "%2" is
        // shown as it is. Passing the list as parent appends the item at once.
        auto* item = new QListWidgetItem(QStringLiteral("%1    [%2]\n%3    最近打开：%4")
                                             .arg(row.name, statusLabel(state), QDir::toNativeSeparators(row.dir),
                                                  row.lastOpened),
                                         list);
        // The folder is kept as stored, apart from the text, which shows it with native
        // separators; acceptItem reads it from here.
        item->setData(Qt::UserRole, row.dir);
        item->setForeground(statusColor(state));
    }
    if (list->count() == 0) {
        auto* placeholder =
            new QListWidgetItem(QStringLiteral("暂无最近工程，可点击「浏览目录…」打开任意工程目录"), list);
        // Without flags the hint cannot be selected, and as it carries no folder, acceptItem would
        // ignore it too.
        placeholder->setFlags(Qt::NoItemFlags);
    }
}

void OpenProjectDialog::acceptItem(QListWidgetItem* item)
{
    const QString dir = item ? item->data(Qt::UserRole).toString() : QString();
    if (dir.isEmpty())
        return;
    m_selectedDir = dir;
    accept();
}

// The folder is passed on without looking for a project file in it, so the opener has to handle a
// folder that holds none.
void OpenProjectDialog::browseDirectory()
{
    const QString dir =
        UserPrompts::current().existingDirectory(this, QStringLiteral("打开工程目录"), QDir::homePath());
    if (dir.isEmpty())
        return;
    m_selectedDir = dir;
    accept();
}
