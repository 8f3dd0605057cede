// A recent-projects database that cannot be opened: every operation does nothing, harmlessly.
// A program of its own, since the one connection of a process is made on first use.
#include "workflow/recent_projects_db.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

TEST(RecentProjectsDbUnopenable, EveryOperationIsANoOp)
{
    // A file where the "Tessaly" folder should be: neither the folder nor the database can exist.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir().mkpath(data);
    ASSERT_TRUE(testing_support::writeFile(data + QStringLiteral("/Tessaly"), "not a folder"));

    EXPECT_FALSE(RecentProjectsDb::open().isOpen());
    RecentProjectsDb::upsert(QStringLiteral("A"), QStringLiteral("/p/a"));
    RecentProjectsDb::setStatus(QStringLiteral("/p/a"), QStringLiteral("运行中"));
    RecentProjectsDb::remove(QStringLiteral("/p/a"));
    EXPECT_TRUE(RecentProjectsDb::list().isEmpty());
    EXPECT_TRUE(QFileInfo(data + QStringLiteral("/Tessaly")).isFile());
}

} // namespace
