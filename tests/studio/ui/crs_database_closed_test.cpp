// The studio without its CRS database: every question answers empty, the picker says so and
// still takes a typed code, and a later open with a good path succeeds.
#include "scene/crs_database.h"
#include "ui/crs_selector_dialog.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

TEST(CrsDatabaseClosed, EmptyAnswersUntilAGoodOpen)
{
    CrsDatabase& db = CrsDatabase::instance();
    ASSERT_FALSE(db.isOpen());

    auto expectEmpty = [&db](const char* when) {
        EXPECT_EQ(db.lookupEpsg(4326).code, 0) << when;
        EXPECT_TRUE(db.lookupEpsg(4326).name.isEmpty()) << when;
        EXPECT_FALSE(db.isGeographicEpsg(4326)) << when;
        EXPECT_TRUE(db.searchCrs("WGS", 60).isEmpty()) << when;
        const TmParams tm = db.queryTmParams(32650);
        EXPECT_FALSE(tm.ok) << when;
        EXPECT_EQ(tm.lon0, 0) << when;
        EXPECT_EQ(tm.k0, 1) << when;
    };
    expectEmpty("never opened");

    {
        CrsSelectorDialog dlg;
        const auto labels = dlg.findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels.first()->text(), QStringLiteral("坐标系数据库不可用（未找到引擎 data/proj.db），请手工输入 EPSG 代码。"));
        // A code the user types is taken as it is.
        dlg.findChild<QLineEdit*>()->setText("4547");
        dlg.runSearch();
        EXPECT_EQ(labels.first()->text(), QStringLiteral("共 0 条结果"));
        dlg.acceptSelection();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.chosenCode(), 4547);
    }

    // Opening read-only never creates the file.
    QTemporaryDir dir;
    const QString missing = dir.filePath("data/proj.db");
    EXPECT_FALSE(db.open(missing));
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(QFile::exists(missing));
    expectEmpty("after a failed open");

    // A failed open is tried again; once open, the path is no longer looked at.
    ASSERT_TRUE(db.open(testing_support::projDbPath()));
    EXPECT_EQ(db.lookupEpsg(4326).code, 4326);
    EXPECT_TRUE(db.open(missing));
    EXPECT_EQ(db.lookupEpsg(32650).name, QStringLiteral("WGS 84 / UTM zone 50N"));
}
