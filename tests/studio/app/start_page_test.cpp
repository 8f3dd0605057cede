// The start page: the recent list as cards, its placeholder, and the signals of its buttons.
#include "app/start_page.h"
#include "workflow/recent_projects_db.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

namespace {

class StartPageTest : public ::testing::Test {
protected:
    // The recent list lives in a database that outlasts a single test, so its rows are removed
    // first. The item counts below rely on this.
    void SetUp() override { QSqlQuery(RecentProjectsDb::open()).exec(QStringLiteral("DELETE FROM projects")); }
};

TEST_F(StartPageTest, EmptyListShowsAnInertPlaceholder)
{
    StartPage page;
    page.show();
    QSignalSpy open(&page, &StartPage::openProjectRequested);
    QSignalSpy del(&page, &StartPage::deleteProjectRequested);
    // The placeholder is itself an item, so an empty list has a count of 1, not 0.
    ASSERT_EQ(page.recentList->count(), 1);
    QListWidgetItem* item = page.recentList->item(0);
    EXPECT_EQ(item->text(), QStringLiteral("暂无最近工程，点击右上角「新建工程」开始"));
    EXPECT_EQ(item->flags(), Qt::NoItemFlags);
    // Real rows carry a value in this role, as the next test checks; the placeholder has none, so
    // there is no project it could name.
    EXPECT_FALSE(item->data(Qt::UserRole).isValid());
    const QRect r = page.recentList->visualItemRect(item);
    // The viewport receives the mouse events of an item view, and visualItemRect() already gives
    // viewport coordinates, so the centre can be used as it is.
    QTest::mouseClick(page.recentList->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(page.recentList->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_FALSE(page.deleteButton->isEnabled());
    QTest::mouseClick(page.deleteButton, Qt::LeftButton);
    EXPECT_EQ(open.count(), 0);
    EXPECT_EQ(del.count(), 0);
}

TEST_F(StartPageTest, RowsShowNameFolderTimeAndStatus)
{
    RecentProjectsDb::upsert(QStringLiteral("Quiet"), QStringLiteral("/data/quiet"));
    RecentProjectsDb::upsert(QStringLiteral("Busy"), QStringLiteral("/data/busy"));
    // The status is found by folder, not by name. Only this row gains the status part; Quiet keeps
    // the shorter text.
    RecentProjectsDb::setStatus(QStringLiteral("/data/busy"), QStringLiteral("运行中"));
    StartPage page;
    ASSERT_EQ(page.recentList->count(), 2);
    // The texts are collected and searched rather than compared by position, so the test does not
    // depend on the order of two rows added one right after the other.
    QStringList texts;
    for (int i = 0; i < 2; ++i)
        texts << page.recentList->item(i)->text();
    // The times are set when the rows are stored, so they are read back by folder to build the
    // expected texts.
    QHash<QString, QString> stamp;
    for (const RecentProjectRow& row : RecentProjectsDb::list())
        stamp[row.dir] = row.lastOpened;
    EXPECT_TRUE(texts.contains(QStringLiteral("Quiet\n/data/quiet    最近打开：%1").arg(stamp["/data/quiet"])));
    EXPECT_TRUE(
        texts.contains(QStringLiteral("Busy\n/data/busy    最近打开：%1    状态：运行中").arg(stamp["/data/busy"])));
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(page.recentList->item(i)->data(Qt::UserRole).toString().isEmpty());
}

TEST_F(StartPageTest, RowTextAndLogoSize)
{
    // The empty fourth field is the status, and its part of the text is left out altogether. The
    // folder is shown with native separators, which changes the text on Windows but not on Linux.
    EXPECT_EQ(startPageRowText({QStringLiteral("A"), QStringLiteral("C:/w/a"), QStringLiteral("2024-01-01 10:00"), {}}),
              QStringLiteral("A\n") + QDir::toNativeSeparators(QStringLiteral("C:/w/a")) +
                  QStringLiteral("    最近打开：2024-01-01 10:00"));
    // The logo is scaled to a height of 60 with its proportions kept: 320 * 60 / 128 = 150. A
    // picture of height 0 has no proportions and gets the same 150 by 60.
    EXPECT_EQ(startPageLogoSize({320, 128}), QSize(150, 60));
    EXPECT_EQ(startPageLogoSize({320, 0}), QSize(150, 60));
}

TEST_F(StartPageTest, DeleteFollowsTheSelectionAndRowsOpenOnDoubleClick)
{
    RecentProjectsDb::upsert(QStringLiteral("A"), QStringLiteral("/data/a"));
    StartPage page;
    page.resize(900, 600);
    page.show();
    QSignalSpy open(&page, &StartPage::openProjectRequested);
    QSignalSpy del(&page, &StartPage::deleteProjectRequested);
    EXPECT_FALSE(page.deleteButton->isEnabled());
    QListWidgetItem* item = page.recentList->item(0);
    const QRect r = page.recentList->visualItemRect(item);
    // A single click only selects the row, which enables the delete button. The request then
    // carries the folder of the selected row as its first argument.
    QTest::mouseClick(page.recentList->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_TRUE(page.deleteButton->isEnabled());
    QTest::mouseClick(page.deleteButton, Qt::LeftButton);
    ASSERT_EQ(del.count(), 1);
    EXPECT_EQ(del.first().first().toString(), QStringLiteral("/data/a"));
    // Opening takes a double click; the count of exactly 1 also shows that the single click before
    // it opened nothing.
    QTest::mouseDClick(page.recentList->viewport(), Qt::LeftButton, {}, r.center());
    ASSERT_EQ(open.count(), 1);
    EXPECT_EQ(open.first().first().toString(), QStringLiteral("/data/a"));

    // After a refresh there is no current row: the delete button emits nothing.
    page.refresh();
    QTest::mouseClick(page.deleteButton, Qt::LeftButton);
    EXPECT_EQ(del.count(), 1);
}

TEST_F(StartPageTest, EntryButtonsEmitTheirRequests)
{
    StartPage page;
    page.show();
    QSignalSpy created(&page, &StartPage::newProjectRequested);
    QSignalSpy opened(&page, &StartPage::openDialogRequested);
    auto* newButton = page.findChild<QPushButton*>(QStringLiteral("startNewButton"));
    auto* openButton = page.findChild<QPushButton*>(QStringLiteral("startOpenButton"));
    // Fatal, because both pointers are used right below.
    ASSERT_TRUE(newButton && openButton);
    EXPECT_TRUE(newButton->property("accent").toBool());
    QTest::mouseClick(newButton, Qt::LeftButton);
    QTest::mouseClick(openButton, Qt::LeftButton);
    EXPECT_EQ(created.count(), 1);
    EXPECT_EQ(opened.count(), 1);
}

} // namespace
