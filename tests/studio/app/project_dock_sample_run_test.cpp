// The dock over the sample flight after a whole run with the real engine and the stand-in: the
// photographs grouped by the camera the pack step found, every product the run made marked
// available, the summary of the project and the footer with the project's volume. The dock
// follows the session's own resultsChanged; a picture of it is kept in the build tree.
#include "app/info_panel.h"
#include "app/project_dock_panel.h"
#include "app/project_tree_panel.h"
#include "app/summary_panel.h"
#include "core/project_session.h"
#include "studio/core/engine_run_support.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTreeWidget>

using namespace engine_client_testing;

namespace {

// Pixels near the colour (text is smoothed at its edges).
int countColour(const QImage& image, const QColor& colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            n += qAbs(c.red() - colour.red()) < 40 && qAbs(c.green() - colour.green()) < 40 &&
                         qAbs(c.blue() - colour.blue()) < 40
                     ? 1
                     : 0;
        }
    return n;
}

TEST(DockAfterARun, ShowsTheSampleProject)
{
    QTemporaryDir scratch;
    setEnginePath(testing_support::enginePath());

    ProjectRecord record = makeProject(scratch.path() + "/project", "at_ortho_mesh");
    ProjectSession session(record);
    ProjectDockPanel dock;
    dock.resize(340, 800);
    dock.show();
    dock.setSession(&session);
    QTreeWidget* tree = dock.treePanel()->treeWidget();
    const int photos = static_cast<int>(record.images.size());
    ASSERT_GT(photos, 0);
    // Before the run: grouped by folder.
    EXPECT_TRUE(tree->topLevelItem(0)->child(0)->text(0).startsWith("相机组 · "));

    QSignalSpy ended(&session, &ProjectSession::runFinished);
    QSignalSpy availability(&dock, &ProjectDockPanel::resultAvailabilityUpdated);
    session.start();
    ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }, 240000)) << session.log().join('\n').toStdString();
    ASSERT_EQ(session.state(), ProjectSession::Finished) << session.log().join('\n').toStdString();
    // resultsChanged refreshed the dock; wait for the walk that followed it.
    availability.clear();
    dock.refresh();
    ASSERT_TRUE(availability.wait(60000));

    QTreeWidgetItem* images = tree->topLevelItem(0);
    EXPECT_EQ(images->text(0), QString("影像数据（%1）").arg(photos));
    int grouped = 0;
    for (int g = 0; g < images->childCount(); ++g) {
        EXPECT_TRUE(images->child(g)->text(0).startsWith("相机 · ")) << images->child(g)->text(0).toStdString();
        grouped += images->child(g)->childCount();
    }
    EXPECT_EQ(grouped, photos);

    auto available = [&](int row) { return tree->topLevelItem(row)->data(0, Qt::UserRole + 2).toBool(); };
    EXPECT_TRUE(available(1));  // 空三结果
    EXPECT_TRUE(available(2));  // 网格模型
    EXPECT_TRUE(available(3));  // 点云
    EXPECT_FALSE(available(4)); // 3D 高斯
    EXPECT_TRUE(available(5));  // 二维地图
    EXPECT_TRUE(dock.summaryPanel()->bodyLabel()->text().contains("3D Tiles、OSGB、LAS、正射 GeoTIFF、2D 瓦片"));
    EXPECT_EQ(dock.infoPanel()->titleLabel()->text(), "信息");

    // A picked photograph is found again and its info asked for.
    QSignalSpy info(dock.treePanel(), &ProjectTreePanel::selectionInfoRequested);
    ASSERT_TRUE(dock.treePanel()->selectImageByPath(record.images.last().toUpper()));
    EXPECT_EQ(info.last().at(1).toString(), record.images.last());

    dock.onMonitorSampled(17, 42, -1, 0, 0);
    const QString root = QStorageInfo(record.projectDir).rootPath();
    EXPECT_TRUE(dock.footerLabel()->text().startsWith("CPU 17% · 内存 42% · " + root + ": 剩余 "))
        << dock.footerLabel()->text().toStdString();

    const QImage shot = dock.grab().toImage();
    shot.save(testing_support::binDir() + "/../test-scratch/project_dock_after_run.png");
    // The available results are drawn in green.
    EXPECT_GT(countColour(shot, QColor("#37b45d")), 20);
}

} // namespace
