// The open-project dialog: recent projects that still exist, with the state their file stores.
#include "support/scripted_prompts.h"
#include "support/test_paths.h"

#include "app/open_project_dialog.h"
#include "core/project_record.h"
#include "workflow/recent_projects_db.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Tests the dialog that offers recent projects, which joins two sources: rows in the
// recent-projects database give name and folder, and the project file in each folder gives the
// last run state. The fixture empties the table before each test and creates projects in both
// places, so a test knows exactly which rows the dialog will load when it is constructed. The
// tests then check what is listed and which actions accept the dialog with a folder.
class OpenProjectDialogTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    void SetUp() override { QSqlQuery(RecentProjectsDb::open()).exec(QStringLiteral("DELETE FROM projects")); }

    // Writes the project file first and then the database row, since the dialog needs both to list
    // a project. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    QString makeProject(const QString& name, const QString& runState)
    {
        const QString dir = scratch.path() + QLatin1Char('/') + name;
        ProjectRecord record;
        EXPECT_TRUE(record.initNew(dir, name, QStringLiteral("at")));
        record.lastRunState = runState;
        EXPECT_TRUE(record.save());
        RecentProjectsDb::upsert(name, dir);
        return dir;
    }
};

TEST_F(OpenProjectDialogTest, StateLabelsAndColours)
{
    // The comparison is case-sensitive: "Finished" is no known word and falls back to the same
    // label and grey as an empty state.
    const struct {
        const char* word;
        const char* label;
        const char* colour;
    } cases[] = {
        {"finished", "已完成", "#37b45d"}, {"running", "正在重建", "#2d8cf0"}, {"cancelled", "已取消", "#8b8f99"},
        {"failed", "失败", "#e05b5b"},     {"", "未运行", "#8b8f99"},          {"Finished", "未运行", "#8b8f99"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenProjectDialog::statusLabel(QLatin1String(c.word)), QString::fromUtf8(c.label)) << c.word;
        EXPECT_EQ(OpenProjectDialog::statusColor(QLatin1String(c.word)), QColor(c.colour)) << c.word;
    }
}

TEST_F(OpenProjectDialogTest, ListsExistingProjectsWithTheirFileStateAndTheDatabaseName)
{
    const QString running = makeProject(QStringLiteral("run"), QStringLiteral("running"));
    const QString gone = makeProject(QStringLiteral("gone"), QStringLiteral("finished"));
    // Only the project file goes; the folder and the database row stay. That must be enough to
    // drop the project from the list.
    QFile::remove(gone + QStringLiteral("/tessaly.project.json"));
    // The database name is shown even when the file now holds another.
    RecentProjectsDb::upsert(QStringLiteral("Renamed"), running);

    OpenProjectDialog dialog;
    // Three upserts leave one row: the second one for the running project renames its entry
    // instead of adding another, and the project without a file is left out.
    ASSERT_EQ(dialog.list->count(), 1);
    QListWidgetItem* item = dialog.list->item(0);
    EXPECT_TRUE(item->text().startsWith(QStringLiteral("Renamed    [正在重建]\n")));
    EXPECT_EQ(item->data(Qt::UserRole).toString(), running);
    EXPECT_EQ(item->foreground().color(), QColor("#2d8cf0"));
    // The dialog does not rewrite the file.
    ProjectRecord after;
    ASSERT_TRUE(after.load(running));
    EXPECT_EQ(after.lastRunState, QStringLiteral("running"));
}

TEST_F(OpenProjectDialogTest, OpenWithoutARowKeepsTheDialogOpen)
{
    makeProject(QStringLiteral("a"), QString());
    OpenProjectDialog dialog;
    dialog.show();
    auto* open = dialog.findChild<QPushButton*>(QStringLiteral("openButton"));
    ASSERT_NE(open, nullptr);
    // Clears any row the dialog may have selected by itself, so that the click really happens
    // without a choice.
    dialog.list->setCurrentItem(nullptr);
    QTest::mouseClick(open, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    dialog.list->setCurrentRow(0);
    QTest::mouseClick(open, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedDir(), scratch.path() + QStringLiteral("/a"));
}

TEST_F(OpenProjectDialogTest, PlaceholderNeverAccepts)
{
    OpenProjectDialog dialog;
    dialog.show();
    ASSERT_EQ(dialog.list->count(), 1);
    EXPECT_EQ(dialog.list->item(0)->text(), QStringLiteral("暂无最近工程，可点击「浏览目录…」打开任意工程目录"));
    // Without flags the entry can be neither selected nor activated.
    EXPECT_EQ(dialog.list->item(0)->flags(), Qt::NoItemFlags);
    const QRect r = dialog.list->visualItemRect(dialog.list->item(0));
    // The click goes to the viewport because that is the widget in an item view that receives
    // mouse events, and visualItemRect() uses its coordinates.
    QTest::mouseDClick(dialog.list->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("openButton")), Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(OpenProjectDialogTest, BrowsingAcceptsAChosenFolderAndACancelKeepsItOpen)
{
    ScriptedPrompts prompts;
    // The empty answer is used by the first click as a cancel, the folder by the second.
    prompts.paths.enqueue({});
    prompts.paths.enqueue({QStringLiteral("/some/where")});
    OpenProjectDialog dialog;
    dialog.show();
    auto* browse = dialog.findChild<QPushButton*>(QStringLiteral("browseButton"));
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.selectedDir().isEmpty());
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The chosen folder does not exist here: the dialog passes the path on and does not check that
    // it holds a project.
    EXPECT_EQ(dialog.selectedDir(), QStringLiteral("/some/where"));
    ASSERT_EQ(prompts.count(QStringLiteral("dir")), 2);
    EXPECT_EQ(prompts.asked.first().title, QStringLiteral("打开工程目录"));
}

} // namespace
