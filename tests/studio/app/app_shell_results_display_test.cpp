// The products of a run of the sample flight (the real engine with the stand-in) as the main
// window shows them: each kind in its view, judged by its pixels, with its status text; the one
// decode at a time; the whole-file mesh and point cloud when no 3D Tiles exist, with the mesh's
// PLY fallback; the triangulation cache; the orthophoto overlay and the DOM tiles on the map; the
// info rows of what the user clicks in the project tree.
#include "studio/core/engine_run_support.h"
#include "support/scripted_prompts.h"

#include "app/app_shell.h"
#include "support/app_shell_test_access.h"
#include "app/info_panel.h"
#include "app/project_dock_panel.h"
#include "app/project_tree_panel.h"
#include "core/project_session.h"
#include "core/session_manager.h"
#include "scene/crs_database.h"
#include "scene/exif_metadata.h"
#include "scene/views/viewport_widget.h"
#include "workflow/recent_projects_db.h"
#include "workflow/result_loading.h"

#include "support/ply_fixture.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFutureWatcher>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTreeWidget>
#include <QtEndian>

#include <cstring>

using namespace engine_client_testing;

namespace {

constexpr double kMetreInDegrees = 1.0 / 111000.0;

void pointMapTilesAtLoopback()
{
    QSettings settings(QStringLiteral("Tessaly"), QStringLiteral("Tessaly"));
    for (const char* key : {"map/gaodeImageryHost", "map/gaodeRoadHost", "map/osmHost"})
        settings.setValue(QLatin1String(key), QStringLiteral("http://127.0.0.1:9"));
    settings.sync();
}

// Runs the sample flight to the end in `dir`; the log on failure.
std::string runSampleProject(const QString& dir, const QString& taskType, int outputEpsg)
{
    ProjectRecord record = makeProject(dir, taskType);
    record.outputEpsg = outputEpsg;
    record.obj = true;  // every product the studio shows
    if (!record.save())
        return "project not saved";
    ProjectSession session(record);
    QSignalSpy ended(&session, &ProjectSession::runFinished);
    session.start();
    if (!waitUntil([&] { return !ended.isEmpty(); }, 300000) || session.state() != ProjectSession::Finished)
        return session.log().join('\n').toStdString();
    return {};
}

bool copyFolder(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(file, target))
            return false;
    }
    return true;
}

// Pixels that stand out of the dark backgrounds of the views.
int brightPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            n += qMax(c.red(), qMax(c.green(), c.blue())) > 70 ? 1 : 0;
        }
    return n;
}


class AppShellResultsTest : public ::testing::Test {
protected:
    static QTemporaryDir* runs;
    static std::string runFailure;

    static void SetUpTestSuite()
    {
        setEnginePath(testing_support::enginePath());
        runs = new QTemporaryDir;
        runFailure = runSampleProject(runs->path() + QStringLiteral("/sample"), QStringLiteral("at_ortho_mesh"), 4547);
    }
    static void TearDownTestSuite()
    {
        delete runs;
        runs = nullptr;
    }

    QTemporaryDir scratch;
    std::unique_ptr<AppShell> shell;
    AppShellTestAccess parts() const { return AppShellTestAccess(shell); }

    void SetUp() override
    {
        ASSERT_EQ(runFailure, std::string());
        setEnginePath(testing_support::enginePath());
        pointMapTilesAtLoopback();
        QSqlQuery(RecentProjectsDb::open()).exec(QStringLiteral("DELETE FROM projects"));
        shell = std::make_unique<AppShell>();
        shell->resize(1200, 800);
        shell->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get(), 30000));
    }
    void TearDown() override { shell.reset(); }

    // A copy of the finished run, so a test may change its products.
    ProjectSession* openCopy(const QString& name)
    {
        const QString dir = scratch.path() + QLatin1Char('/') + name;
        EXPECT_TRUE(copyFolder(runs->path() + QStringLiteral("/sample"), dir));
        parts().openProjectDir(dir);
        return parts().sessionManager()->findByPath(dir);
    }
    QString status() const { return parts().statusLabel()->text(); }
    bool waitForDecode() { return waitUntil([this] { return !parts().loadingResult(); }, 120000); }
    int viewPixels() { return brightPixels(parts().currentViewport()->grab().toImage()); }
};

QTemporaryDir* AppShellResultsTest::runs = nullptr;
std::string AppShellResultsTest::runFailure;

TEST_F(AppShellResultsTest, EachProductOpensInItsView)
{
    ProjectSession* s = openCopy(QStringLiteral("views"));
    ASSERT_NE(s, nullptr);
    ViewportWidget* viewport = parts().currentViewport();
    viewport->showPage(ViewportWidget::kScenePage);
    const int emptyScene = viewPixels();

    // The triangulation decodes on the pool; a second request meanwhile is refused and the first
    // result still shows.
    parts().openResult(s, ResultKind::At);
    EXPECT_EQ(status(), QStringLiteral("正在加载空三结果…"));
    EXPECT_TRUE(parts().loadingResult());
    parts().onResultActivated(QStringLiteral("at"));
    EXPECT_EQ(status(), QStringLiteral("正在加载，请稍候…"));
    ASSERT_TRUE(waitForDecode());
    const QRegularExpression atText(QStringLiteral("^空三：([1-9]\\d*) 台相机，\\d+\\.\\d 万连接点$"));
    const auto match = atText.match(status());
    ASSERT_TRUE(match.hasMatch()) << status().toStdString();
    EXPECT_EQ(match.captured(1).toInt(), s->project.images.size());
    EXPECT_EQ(viewport->currentPage(), ViewportWidget::kScenePage);
    EXPECT_TRUE(waitUntil([&] { return viewPixels() > emptyScene + 500; }, 60000));

    // New results of a project with an OBJ open the model: its 3D Tiles stream without the
    // decode guard (the tiles view then reports its own progress in the status).
    ASSERT_FALSE(s->project.objPath().isEmpty());
    const int sceneShown = viewPixels();
    emit s->resultsChanged();
    EXPECT_EQ(status(), QStringLiteral("三维模型（3D Tiles 流式加载中…）"));
    EXPECT_FALSE(parts().loadingResult());
    EXPECT_EQ(viewport->currentPage(), ViewportWidget::kTilesPage);
    EXPECT_TRUE(waitUntil([&] { return viewPixels() > emptyScene + 2000 && viewPixels() != sceneShown; }, 120000));

    // Without an OBJ new results open the triangulation again.
    QFile::remove(s->project.objPath());
    emit s->resultsChanged();
    EXPECT_EQ(status(), QStringLiteral("正在加载空三结果…"));
    ASSERT_TRUE(waitForDecode());
    EXPECT_EQ(viewport->currentPage(), ViewportWidget::kScenePage);

    parts().openResult(s, ResultKind::PointCloud);
    EXPECT_EQ(status(), QStringLiteral("点云（LOD 流式加载中…）"));

    viewport->showPage(ViewportWidget::kImagePage);
    const int emptyImage = viewPixels();
    parts().onResultActivated(QStringLiteral("ortho"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^正射影像（\\d+\\.\\d{3} m/px，可用「量测」测距）$"))
                    .match(status())
                    .hasMatch())
        << status().toStdString();
    EXPECT_TRUE(waitUntil([&] { return viewPixels() > emptyImage + 2000; }, 60000));

    parts().openResult(s, ResultKind::Gaussian);
    EXPECT_EQ(status(), QStringLiteral("3D 高斯重建即将支持"));

    // A photograph from the tree shows in pixel units on the 2D page.
    parts().onImageActivated(s->project.images.first());
    EXPECT_EQ(status(), QStringLiteral("影像：%1").arg(s->project.images.first()));
}

TEST_F(AppShellResultsTest, WithoutTilesTheMeshAndCloudDecodeAndAnEmptyObjFallsBackToThePly)
{
    ProjectSession* s = openCopy(QStringLiteral("files"));
    ASSERT_NE(s, nullptr);
    const QString w = s->project.workingDir();
    ASSERT_TRUE(QDir(w + QStringLiteral("/output/model/b3dm")).removeRecursively());
    ASSERT_TRUE(QDir(w + QStringLiteral("/output/pointcloud/pnts")).removeRecursively());
    ASSERT_TRUE(s->project.b3dmTilesetPath().isEmpty());
    ASSERT_TRUE(s->project.pntsTilesetPath().isEmpty());
    ViewportWidget* viewport = parts().currentViewport();
    viewport->showPage(ViewportWidget::kScenePage);
    const int emptyScene = viewPixels();

    parts().openResult(s, ResultKind::Model);
    EXPECT_EQ(status(), QStringLiteral("正在加载三维模型…"));
    ASSERT_TRUE(waitForDecode());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^模型：\\d+\\.\\d 万三角形$")).match(status()).hasMatch())
        << status().toStdString();
    EXPECT_TRUE(waitUntil([&] { return viewPixels() > emptyScene + 2000; }, 60000));

    parts().openResult(s, ResultKind::PointCloud);
    ASSERT_TRUE(waitForDecode());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^点云：\\d+\\.\\d 万点$")).match(status()).hasMatch())
        << status().toStdString();

    // An OBJ that yields nothing: the refined PLY beside it is shown instead.
    testing_support::writeFile(s->project.objPath(), QByteArray());
    testing_support::writeFile(w + QStringLiteral("/.kvcache/reconstruction/refinemesh.ply"), plyTriangle(10));
    parts().openResult(s, ResultKind::Model);
    ASSERT_TRUE(waitForDecode());
    EXPECT_EQ(status(), QStringLiteral("模型：0.0 万三角形"));

    // Nothing left to show: the not-generated text, and no decode starts.
    QFile::remove(s->project.objPath());
    QFile::remove(w + QStringLiteral("/.kvcache/reconstruction/refinemesh.ply"));
    parts().openResult(s, ResultKind::Model);
    EXPECT_EQ(status(), QStringLiteral("三维模型尚未生成"));
    EXPECT_FALSE(parts().loadingResult());
}

TEST_F(AppShellResultsTest, AResultThatGivesNothingShowsTheReadersReason)
{
    ProjectSession* s = openCopy(QStringLiteral("broken"));
    ASSERT_NE(s, nullptr);
    const QString w = s->project.workingDir();
    ASSERT_TRUE(QDir(w + QStringLiteral("/output/model/b3dm")).removeRecursively());
    ASSERT_TRUE(QDir(w + QStringLiteral("/output/pointcloud/pnts")).removeRecursively());
    QFile::remove(w + QStringLiteral("/.kvcache/reconstruction/refinemesh.ply"));
    ASSERT_TRUE(testing_support::writeFile(s->project.atResultPath(), QByteArray(7, 'k')));
    ASSERT_TRUE(testing_support::writeFile(s->project.objPath(), "v 0 0 0\n"));
    ASSERT_TRUE(testing_support::writeFile(s->project.lasPath(), "LASF"));
    auto* statusLabel = shell->findChild<QLabel*>(QStringLiteral("statusLabel"));
    ASSERT_NE(statusLabel, nullptr);

    const struct {
        const char* kind;
        const char* status;
    } cases[] = {
        {"at", "空三结果解析失败：空三结果文件无法读取或已损坏"},
        {"model", "模型加载失败：不是有效的 OBJ 文件（没有三角面）"},
        {"pointcloud", "点云加载失败：LAS 文件头不完整"},
    };
    for (const auto& c : cases) {
        parts().openResult(s, *resultKindFromKey(QString::fromLatin1(c.kind)));
        EXPECT_TRUE(waitUntil([&] { return statusLabel->text() == QString::fromUtf8(c.status); }, 120000))
            << c.kind << ": " << statusLabel->text().toStdString();
    }
}

TEST_F(AppShellResultsTest, ADecodeWhoseTabClosedIsDroppedAndFreesTheGuard)
{
    ProjectSession* s = openCopy(QStringLiteral("closing"));
    ASSERT_NE(s, nullptr);
    QPointer<ViewportWidget> viewport = parts().currentViewport();
    parts().openResult(s, ResultKind::At);
    ASSERT_TRUE(parts().loadingResult());
    parts().closeSessionTab(1);
    // The decode ends while the closed tab's view still waits for its deletion.
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_FALSE(viewport.isNull());
    ASSERT_TRUE(waitForDecode());
    // The answer went nowhere: the status still says what was last asked, and the next decode may start.
    EXPECT_EQ(status(), QStringLiteral("正在加载空三结果…"));
    EXPECT_TRUE(waitUntil([&] { return viewport.isNull(); }, 30000));
    ProjectSession* again = openCopy(QStringLiteral("again"));
    ASSERT_NE(again, nullptr);
    parts().openResult(again, ResultKind::At);
    EXPECT_EQ(status(), QStringLiteral("正在加载空三结果…"));
    ASSERT_TRUE(waitForDecode());
    EXPECT_TRUE(status().startsWith(QStringLiteral("空三："))) << status().toStdString();
}

TEST_F(AppShellResultsTest, TriangulationCacheFollowsTheFilesTime)
{
    ProjectSession* s = openCopy(QStringLiteral("cache"));
    ASSERT_NE(s, nullptr);
    const auto first = parts().cachedAtResult(s->project);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(parts().cachedAtResult(s->project), first);

    QFile file(s->project.atResultPath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(120), QFileDevice::FileModificationTime));
    file.close();
    const auto again = parts().cachedAtResult(s->project);
    ASSERT_FALSE(again.isNull());
    EXPECT_NE(again, first);
    EXPECT_EQ(parts().cachedAtResult(s->project), again);
}

int overlayWatchers(AppShell* shell)
{
    int n = 0;
    for (QObject* child : shell->findChildren<QObject*>())
        n += dynamic_cast<QFutureWatcher<OverlayResult>*>(child) ? 1 : 0;
    return n;
}

TEST_F(AppShellResultsTest, OrthophotoOverlayLiesOverTheFlightInTheProjectsOwnSystem)
{
    ProjectSession* s = openCopy(QStringLiteral("overlay"));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->project.outputEpsg, 4547);

    // With DOM tiles the map draws them; no overlay is built.
    ASSERT_FALSE(s->project.domTileDir().isEmpty());
    const int before = overlayWatchers(shell.get());
    parts().loadOrthoOverlay(s);
    EXPECT_EQ(overlayWatchers(shell.get()), before);

    ASSERT_TRUE(QDir(s->project.domTileDir()).removeRecursively());
    ASSERT_TRUE(s->project.domTileDir().isEmpty());
    parts().loadOrthoOverlay(s);
    EXPECT_EQ(overlayWatchers(shell.get()), before + 1);

    // The overlay the task builds, with the projection the shell chose, is centred on the
    // photographs' GNSS positions (the stand-in's orthophoto covers their footprints evenly).
    ASSERT_TRUE(CrsDatabase::instance().open(testing_support::projDbPath()));
    const OverlayResult overlay = loadOverlayImage(s->project.orthoPngPath(), s->project.orthoTfwPath(),
                                                   s->project.orthoPrjPath(), s->project.orthoTifPath(),
                                                   overlayProjectionFor(4547));
    ASSERT_TRUE(overlay.valid);
    double minLat = 90, maxLat = -90, minLon = 180, maxLon = -180;
    for (const QString& photo : s->project.images) {
        const scene::LatLon p = readExifLatLon(photo);
        ASSERT_TRUE(p.valid);
        minLat = qMin(minLat, p.lat);
        maxLat = qMax(maxLat, p.lat);
        minLon = qMin(minLon, p.lon);
        maxLon = qMax(maxLon, p.lon);
    }
    EXPECT_NEAR((overlay.north + overlay.south) / 2, (minLat + maxLat) / 2, kMetreInDegrees);
    EXPECT_NEAR((overlay.west + overlay.east) / 2, (minLon + maxLon) / 2, kMetreInDegrees / std::cos(minLat * M_PI / 180));
    EXPECT_LT(overlay.north - overlay.south, 0.1);
}

TEST_F(AppShellResultsTest, ClicksInTheProjectTreeFillTheInfoPanel)
{
    ProjectSession* s = openCopy(QStringLiteral("info"));
    ASSERT_NE(s, nullptr);
    InfoPanel* info = parts().dockPanel()->infoPanel();
    auto rowValue = [&](const QString& label) {
        for (int r = 0; r < info->table()->rowCount(); ++r)
            if (info->table()->item(r, 0) && info->table()->item(r, 0)->text() == label)
                return info->table()->item(r, 1)->text();
        return QStringLiteral("<none>");
    };

    parts().showSelectionInfo(QStringLiteral("result"), QStringLiteral("at"));
    EXPECT_EQ(info->titleLabel()->text(), QStringLiteral("成果信息"));
    EXPECT_EQ(rowValue(QStringLiteral("文件")), s->project.atResultPath());

    parts().showSelectionInfo(QStringLiteral("image"), s->project.images.first());
    EXPECT_EQ(info->titleLabel()->text(), QStringLiteral("影像信息"));
    EXPECT_EQ(rowValue(QStringLiteral("文件名")), QFileInfo(s->project.images.first()).fileName());

    // A camera of the tree, after the pack and the triangulation: refined values from the cache.
    QTreeWidget* tree = parts().dockPanel()->treePanel()->treeWidget();
    ASSERT_TRUE(waitUntil([&] { return tree->topLevelItemCount() > 0 && tree->topLevelItem(0)->childCount() > 0; }));
    QTreeWidgetItem* camera = tree->topLevelItem(0)->child(0);
    ASSERT_EQ(camera->data(0, Qt::UserRole).toString(), QStringLiteral("camera"));
    parts().showSelectionInfo(QStringLiteral("camera"), camera->data(0, Qt::UserRole + 1).toString());
    EXPECT_EQ(info->titleLabel()->text(), QStringLiteral("相机信息"));
    EXPECT_NE(rowValue(QStringLiteral("精化焦距")), QStringLiteral("<none>"));

    // A kind without rows leaves the panel as it was.
    parts().showSelectionInfo(QStringLiteral("group"), QString());
    EXPECT_EQ(info->titleLabel()->text(), QStringLiteral("相机信息"));
}

} // namespace
