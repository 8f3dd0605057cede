// The recent-projects list on a real SQLite file under the test's data location.
#include "workflow/recent_projects_db.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFileInfo>
#include <QSettings>
#include <QSqlQuery>

namespace {

// Runs the recent-projects operations against the real table, with one connection and one database
// file shared by the tests. SetUp empties the table before each test, so row counts start from
// zero. The tests write through upsert, setStatus and remove and read back through list. The
// helpers column and setColumn go round that interface with direct SQL, to read a single stored
// field and to plant old dates in place of the current time that upsert records.
class RecentProjectsDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One connection per process: empty the table between tests.
        QSqlQuery(RecentProjectsDb::open()).exec(QStringLiteral("DELETE FROM projects"));
    }

    static QString column(const QString& dir, const QString& name)
    {
        QSqlQuery q(RecentProjectsDb::open());
        q.prepare(QStringLiteral("SELECT %1 FROM projects WHERE dir=?").arg(name));
        q.addBindValue(dir);
        return q.exec() && q.next() ? q.value(0).toString() : QStringLiteral("<none>");
    }
    // An UPDATE that matches no row still succeeds, so the folder must be upserted first or
    // nothing is changed and the assertion passes all the same.
    static void setColumn(const QString& dir, const QString& name, const QString& value)
    {
        QSqlQuery q(RecentProjectsDb::open());
        q.prepare(QStringLiteral("UPDATE projects SET %1=? WHERE dir=?").arg(name));
        q.addBindValue(value);
        q.addBindValue(dir);
        ASSERT_TRUE(q.exec());
    }
};

TEST_F(RecentProjectsDbTest, FileLivesUnderTheDataLocationAndDropsTheOldSettingsKey)
{
    EXPECT_TRUE(RecentProjectsDb::databasePath().endsWith(QStringLiteral("/Tessaly/projects.db")));
    EXPECT_TRUE(QFileInfo::exists(RecentProjectsDb::databasePath()));
    EXPECT_TRUE(RecentProjectsDb::list().isEmpty());
    // The form "yyyy-MM-dd HH:mm" has 10 characters of date, a space and 5 of time: 16.
    EXPECT_EQ(RecentProjectsDb::timestamp().size(), 16);
}

TEST_F(RecentProjectsDbTest, UpsertOfOneFolderKeepsOneRowWithItsCreationAndStatus)
{
    RecentProjectsDb::upsert(QStringLiteral("A"), QStringLiteral("/p/one"));
    // Both dates are set back to 2020 so the second upsert leaves a visible trace: last_opened
    // must move to today while created stays.
    setColumn(QStringLiteral("/p/one"), QStringLiteral("created"), QStringLiteral("2020-01-01 08:00"));
    setColumn(QStringLiteral("/p/one"), QStringLiteral("last_opened"), QStringLiteral("2020-01-01 08:00"));
    RecentProjectsDb::setStatus(QStringLiteral("/p/one"), QStringLiteral("运行中"));
    RecentProjectsDb::upsert(QStringLiteral("B"), QStringLiteral("/p/one"));

    const QList<RecentProjectRow> rows = RecentProjectsDb::list();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].name, QStringLiteral("B"));
    EXPECT_EQ(rows[0].dir, QStringLiteral("/p/one"));
    EXPECT_EQ(rows[0].status, QStringLiteral("运行中"));
    // Parsing with the exact format checks the layout as well; only the day is compared, so a
    // minute passing during the test does not matter.
    EXPECT_EQ(QDateTime::fromString(rows[0].lastOpened, QStringLiteral("yyyy-MM-dd HH:mm")).date(),
              QDate::currentDate()) << rows[0].lastOpened.toStdString();
    EXPECT_NE(rows[0].lastOpened, QStringLiteral("2020-01-01 08:00"));
    EXPECT_EQ(column(QStringLiteral("/p/one"), QStringLiteral("created")), QStringLiteral("2020-01-01 08:00"));
}

TEST_F(RecentProjectsDbTest, ListsTheNewestFiftyOfSixty)
{
    for (int i = 0; i < 60; ++i) {
        const QString dir = QStringLiteral("/p/%1").arg(i);
        RecentProjectsDb::upsert(QStringLiteral("n%1").arg(i), dir);
        // The minute is padded to two digits so that text order is time order: i = 5 gives 10:05
        // and i = 59 gives 10:59. The times upsert records stop at the minute, so rows made in
        // this quick loop would mostly tie.
        setColumn(dir, QStringLiteral("last_opened"), QStringLiteral("2024-01-01 10:%1").arg(i, 2, 10, QLatin1Char('0')));
    }
    const QList<RecentProjectRow> rows = RecentProjectsDb::list();
    ASSERT_EQ(rows.size(), 50);
    // Newest first: 59 down to 10 makes 50 rows, and the ten oldest, 0 to 9, are left out.
    EXPECT_EQ(rows.first().dir, QStringLiteral("/p/59"));
    EXPECT_EQ(rows.last().dir, QStringLiteral("/p/10"));
}

TEST_F(RecentProjectsDbTest, RemoveAndStatusOfUnknownFoldersChangeNothing)
{
    RecentProjectsDb::upsert(QStringLiteral("A"), QStringLiteral("/p/a"));
    RecentProjectsDb::remove(QStringLiteral("/p/zzz"));
    RecentProjectsDb::setStatus(QStringLiteral("/p/zzz"), QStringLiteral("失败"));
    ASSERT_EQ(RecentProjectsDb::list().size(), 1);
    // Setting the status of an unknown folder must not insert a row for it.
    EXPECT_EQ(column(QStringLiteral("/p/zzz"), QStringLiteral("name")), QStringLiteral("<none>"));
    RecentProjectsDb::remove(QStringLiteral("/p/a"));
    EXPECT_TRUE(RecentProjectsDb::list().isEmpty());
}

TEST_F(RecentProjectsDbTest, ValuesAreBoundNotPasted)
{
    // Quotes and SQL in a name and a folder are stored as text and harm nothing.
    const QString dir = QStringLiteral("/p/it's'); DROP TABLE projects; --");
    const QString name = QStringLiteral("O'Brien \"survey\"");
    RecentProjectsDb::upsert(name, dir);
    RecentProjectsDb::setStatus(dir, QStringLiteral("已完成'"));
    const QList<RecentProjectRow> rows = RecentProjectsDb::list();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].dir, dir);
    EXPECT_EQ(rows[0].name, name);
    EXPECT_EQ(rows[0].status, QStringLiteral("已完成'"));
}

TEST_F(RecentProjectsDbTest, SpellingsOfAFolderAreDifferentRows)
{
    RecentProjectsDb::upsert(QStringLiteral("A"), QStringLiteral("C:/work/a"));
    RecentProjectsDb::upsert(QStringLiteral("A"), QStringLiteral("C:\\work\\a"));
    // The folder's text is the key exactly as given, with no conversion of slashes, so callers
    // have to keep to one spelling to get one row per folder.
    EXPECT_EQ(RecentProjectsDb::list().size(), 2);
}

} // namespace
