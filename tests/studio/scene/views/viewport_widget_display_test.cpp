// The view host: which page each operation and button brings forward, which buttons are
// checked, and when the measure button shows.
#include "scene/views/viewport_widget.h"

#include "scene/views/image_2d_view.h"
#include "scene/views/placeholder_widget.h"
#include "scene/views/tiles_3d_view.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// Builds a shown host for each test, finds its buttons by object name, and writes a small tileset
// and a picture for the tests to open.
class ViewHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The map page asks for base tiles when it paints; keep it on loopback.
        QSettings s(QStringLiteral("Tessaly"), QStringLiteral("Tessaly"));
        s.setValue("map/gaodeImageryHost", "http://127.0.0.%1:1");
        s.setValue("map/gaodeRoadHost", "http://127.0.0.%1:1");
        s.setValue("map/osmHost", "http://127.0.0.1:1");
        // Written out before the host is created, so the map page finds the loopback addresses
        // however early it reads them.
        s.sync();

        host = std::make_unique<ViewportWidget>();
        host->resize(800, 600);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        b3d = host->findChild<QToolButton*>("view3dButton");
        b2d = host->findChild<QToolButton*>("view2dButton");
        bMap = host->findChild<QToolButton*>("viewMapButton");
        bMeasure = host->findChild<QToolButton*>("viewMeasureButton");
        // findChild returns null for an unknown name, so a renamed button stops the test here and
        // not as a crash in expectState.
        ASSERT_TRUE(b3d && b2d && bMap && bMeasure);

        // A root with a box but no content: it opens as a valid tileset yet has no tile to fetch,
        // so the statistics stay at 0 loaded and 0 loading.
        const QJsonObject root{{"boundingVolume", QJsonObject{{"box", QJsonArray{0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0, 5}}}},
                               {"geometricError", 0}};
        ASSERT_TRUE(testing_support::writeFile(dir.filePath("tileset.json"),
                                               QJsonDocument(QJsonObject{{"root", root}}).toJson()));
        QImage photo(64, 48, QImage::Format_RGB32);
        photo.fill(Qt::darkGreen);
        ASSERT_TRUE(photo.save(dir.filePath("TS_0001.png")));
    }

    // page, then which of 3D / 2D / map is checked, then whether the measure button shows.
    void expectState(int page, bool on3d, bool on2d, bool onMap, bool measure, const char* step)
    {
        EXPECT_EQ(host->currentPage(), page) << step;
        EXPECT_EQ(b3d->isChecked(), on3d) << step;
        EXPECT_EQ(b2d->isChecked(), on2d) << step;
        EXPECT_EQ(bMap->isChecked(), onMap) << step;
        // isVisible is true only when the parents are visible too, so this check depends on the
        // host having been shown in SetUp.
        EXPECT_EQ(bMeasure->isVisible(), measure) << step;
    }

    QTemporaryDir dir;
    // Declared after dir, so the host is destroyed before the directory and its files are removed.
    // The button pointers below belong to the host and must not be deleted.
    std::unique_ptr<ViewportWidget> host;
    QToolButton *b3d = nullptr, *b2d = nullptr, *bMap = nullptr, *bMeasure = nullptr;
};

TEST_F(ViewHost, StartsOnThePlaceholder)
{
    // The 3D button is checked on the placeholder page as well, so a checked button alone does not
    // tell which page is in front.
    expectState(0, true, false, false, false, "new");
    auto* placeholder = dynamic_cast<PlaceholderWidget*>(host->findChild<QWidget*>("viewPlaceholder"));
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->message(), QStringLiteral("暂无数据\n导入影像后点击左侧影像预览；完成重建后点击左侧成果查看"));
    EXPECT_EQ(b3d->text(), "3D");
    EXPECT_EQ(bMap->text(), QStringLiteral("地图"));
    EXPECT_EQ(bMeasure->text(), QStringLiteral("量测"));
    EXPECT_EQ(bMap->size(), QSize(52, 28));
    EXPECT_EQ(b3d->size(), QSize(44, 28));
    // The placeholder draws its grid and a faint blue glow over rgb(20, 22, 27).
    const QRgb corner = placeholder->grab().toImage().pixel(2, 2);
    // The tolerance leaves room for what is painted over the background, with one step more in
    // blue for the glow.
    EXPECT_NEAR(qRed(corner), 20, 3);
    EXPECT_NEAR(qGreen(corner), 22, 3);
    EXPECT_NEAR(qBlue(corner), 27, 4);
}

// The steps run in order and each starts from the state the last one left. Page 0 is the
// placeholder, 1 shows meshes, aerotriangulation scenes and point clouds, 2 the image, 3 the map
// and 4 the tiles. The 3D button leads to 4 while a tileset is held and to 1 otherwise.
TEST_F(ViewHost, PageAndButtonTable)
{
    QTest::mouseClick(b2d, Qt::LeftButton);
    expectState(2, false, true, false, false, "2D with no image");
    QTest::mouseClick(bMap, Qt::LeftButton);
    expectState(3, false, false, true, false, "map");
    QTest::mouseClick(b3d, Qt::LeftButton);
    expectState(1, true, false, false, false, "3D without a tileset");

    // Attached before showTileset, since the statistics are expected by the time that call
    // returns.
    QSignalSpy stats(host.get(), &ViewportWidget::tilesStatsUpdated);
    ASSERT_TRUE(host->showTileset(dir.filePath("tileset.json")));
    expectState(4, true, false, false, false, "showTileset");
    ASSERT_FALSE(stats.isEmpty());
    EXPECT_EQ(stats.last().at(0).toString(), QStringLiteral("瓦片：0 已载 / 0 加载中"));

    // Showing a mesh brings page 1 forward but does not release the tileset, which is why the 3D
    // button goes back to page 4 two clicks later.
    host->showMesh(scene::MeshData());
    expectState(1, true, false, false, false, "showMesh");
    QTest::mouseClick(bMap, Qt::LeftButton);
    QTest::mouseClick(b3d, Qt::LeftButton);
    expectState(4, true, false, false, false, "3D goes to the tiles while a tileset is held");

    // Starting from the map makes the next check meaningful: a failed tileset that switched to
    // either 3D page would be noticed.
    host->showPage(3);
    EXPECT_FALSE(host->showTileset(dir.filePath("missing.json")));
    expectState(3, false, false, true, false, "a failed tileset keeps the page");
    // The same button led to page 4 before the failed load. It now leads to page 1, because the
    // failure cost the view its earlier tileset.
    QTest::mouseClick(b3d, Qt::LeftButton);
    expectState(1, true, false, false, false, "the failed load emptied the tiles view");

    host->showAtScene(scene::AtScene());
    expectState(1, true, false, false, false, "showAtScene");
    host->showPointCloud(scene::PointCloudData());
    expectState(1, true, false, false, false, "showPointCloud");
    host->showPage(0);
    expectState(0, true, false, false, false, "showPage(0)");
}

TEST_F(ViewHost, MeasureButtonFollowsThePageAndTheImage)
{
    // The page changes at once while the picture is read in the background, so the measure button
    // has to follow two things: the page in front and whether an image is there.
    host->showOrtho(dir.filePath("TS_0001.png"), 0.05);
    // Nothing to measure on until the picture has come from the pool.
    expectState(2, false, true, false, false, "showOrtho, still reading");
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->imageView()->hasImage(); }, 60000));
    expectState(2, false, true, false, true, "showOrtho");

    // The click switches measuring on. Leaving the 2D page hides the button but must keep that
    // state, so the user finds measuring still on when coming back.
    QTest::mouseClick(bMeasure, Qt::LeftButton);
    EXPECT_TRUE(bMeasure->isChecked());
    QTest::mouseClick(bMap, Qt::LeftButton);
    expectState(3, false, false, true, false, "away from 2D");
    EXPECT_TRUE(bMeasure->isChecked()) << "hidden, not unchecked";
    QTest::mouseClick(b2d, Qt::LeftButton);
    expectState(2, false, true, false, true, "back on 2D");
    EXPECT_TRUE(bMeasure->isChecked());

    host->showOrtho(dir.filePath("missing.png"), 0);
    // Attaching the spy after the call relies on the failure being delivered through the event
    // loop, which runs again in wait(). A failure reported inside showOrtho itself would be
    // missed.
    QSignalSpy failed(host->imageView(), &Image2DView::loadFailed);
    ASSERT_TRUE(failed.wait(60000));
    // The picture shown earlier must not keep the measure button up once a new one has failed to
    // load.
    expectState(2, false, true, false, false, "unreadable image");
}

} // namespace
