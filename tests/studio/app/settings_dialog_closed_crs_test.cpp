// The settings dialog without the CRS database: codes alone.
#include "app/settings_dialog.h"

#include "core/project_record.h"
#include "scene/crs_database.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

TEST(SettingsDialogClosedCrs, CodesAreShownAlone)
{
    // The database is one instance for the whole process, so this test needs a process in which
    // nothing has opened it; with it open, the texts would carry names after the codes.
    ASSERT_FALSE(CrsDatabase::instance().isOpen());
    ProjectRecord project;
    project.outputEpsg = 32650;
    SettingsDialog dlg(nullptr, project);
    EXPECT_EQ(dlg.findChild<QPushButton*>("outputCrsButton")->text(), "EPSG:32650");
    EXPECT_EQ(dlg.findChild<QLabel*>("imagePosCrsLabel")->text(), QStringLiteral("EPSG:4326 · 椭球高（来自 EXIF）"));
}
