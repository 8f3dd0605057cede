// The 3D Tiles view on a real display with the stand-in's mesh and point tilesets: it streams
// every tile it needs, reports "瓦片：N 已载 / 0 加载中" once settled, and draws over the
// background; a tileset replaced mid-load drops the old loads; a tile that decodes to nothing
// is counted out; the camera frames the root box.
#include "scene/views/tiles_3d_view.h"

#include "ground_products.h"
#include "support/stand_in_survey_area.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// pixelsOffBackground measures against this colour, so it must match what the view clears to.
const QRgb kClear = qRgb(20, 22, 27);  // (0.078, 0.086, 0.106) in bytes

// Writes the mesh and the point tileset of one survey area into a temporary directory that lives
// as long as this object. A constructor can't use ASSERT, so the outcome is kept in ok and message
// for SetUp to check.
struct StandInTilesets {
    StandInTilesets()
    {
        std::string error;
        // The && skips the point tileset when the mesh one fails, so the first error is the one
        // reported.
        ok = corva::writeB3dmTileset(testing_support::standInSurveyArea(), dir.path().toStdString(), {}, &error)
             && corva::writePntsTileset(testing_support::standInSurveyArea(), dir.path().toStdString(), {}, &error);
        message = error;
    }
    QString mesh() const { return dir.filePath("output/model/b3dm/tileset.json"); }
    QString points() const { return dir.filePath("output/pointcloud/pnts/tileset.json"); }
    QTemporaryDir dir;
    bool ok = false;
    std::string message;
};

// Paints until the view has nothing left to load and the last statistics say so.
bool waitUntilSettled(Tiles3DView& view, QSignalSpy& stats, int timeoutMs = 120000)
{
    // Each poll paints a frame, because painting is what starts loads. Waiting without it could
    // leave the view idle until the timeout.
    return QTest::qWaitFor(
        [&] {
            view.grabFramebuffer();
            if (stats.isEmpty() || view.selection().inFlight() != 0)
                return false;
            const QString last = stats.last().at(0).toString();
            // The text sent right after loadTileset, with 0 loaded, has this same ending, so the
            // loaded count is needed to tell a settled view from one that has not started.
            return last.endsWith(QStringLiteral(" / 0 加载中")) && view.selection().loadedCount() > 0;
        },
        timeoutMs);
}

int pixelsOffBackground(const QImage& image)
{
    // Samples every second pixel both ways, a quarter of the image, so thresholds in the tests are
    // in samples and not in pixels.
    int n = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QRgb p = image.pixel(x, y);
            // The three channel differences are summed and must exceed 12. (24, 26, 31) differs by
            // 4 + 4 + 4 = 12 and still counts as background; one more step in a channel makes it
            // drawn.
            n += (std::abs(qRed(p) - qRed(kClear)) + std::abs(qGreen(p) - qGreen(kClear))
                  + std::abs(qBlue(p) - qBlue(kClear)))
                         > 12
                     ? 1
                     : 0;
        }
    return n;
}

// Gives each test its own tilesets and a fresh view. The window must be exposed before a test
// starts grabbing frames.
class TilesViewOnDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tilesets.ok) << tilesets.message;
        view.resize(640, 480);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // Declared before the view so that it is destroyed after it: the files stay on disk for as
    // long as the view exists.
    StandInTilesets tilesets;
    Tiles3DView view;
};

TEST_F(TilesViewOnDisplay, EmptyViewPaintsOnlyTheClearColour)
{
    EXPECT_FALSE(view.hasTileset());
    EXPECT_EQ(pixelsOffBackground(view.grabFramebuffer()), 0);
}

TEST_F(TilesViewOnDisplay, MeshTilesetStreamsAndDraws)
{
    // The spy is attached before loadTileset because the first statistics are sent during that
    // call, as the check straight after it requires.
    QSignalSpy stats(&view, &Tiles3DView::statsChanged);
    ASSERT_TRUE(view.loadTileset(tilesets.mesh()));
    ASSERT_FALSE(stats.isEmpty());
    EXPECT_EQ(stats.first().at(0).toString(), QStringLiteral("瓦片：0 已载 / 0 加载中"));
    ASSERT_TRUE(waitUntilSettled(view, stats));
    const QString last = stats.last().at(0).toString();
    // The leading [1-9] rules out a view that settled with no tile loaded.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^瓦片：[1-9][0-9]* 已载 / 0 加载中$")).match(last).hasMatch())
        << last.toStdString();
    const QImage frame = view.grabFramebuffer();
    frame.save(testing_support::buildDir() + "/tiles_view_mesh.png");
    // The division by 4 turns pixels into samples and the one by 20 asks for five percent of them:
    // at 640 by 480 that is more than 3840 of 76800.
    EXPECT_GT(pixelsOffBackground(frame), frame.width() * frame.height() / 4 / 20);
    EXPECT_GT(view.selection().gpuBytes(), 0);
    EXPECT_LE(view.selection().gpuBytes(), tiles::TileSelection::kGpuBudgetBytes);
}

TEST_F(TilesViewOnDisplay, ClickPicksTheSurfaceAndTheBackgroundClearsTheLabel)
{
    QSignalSpy stats(&view, &Tiles3DView::statsChanged);
    ASSERT_TRUE(view.loadTileset(tilesets.mesh()));
    ASSERT_TRUE(waitUntilSettled(view, stats));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(320, 300));
    // The pick is not read straight after the click. Each poll paints a frame and then looks at
    // the label, so a pick answered during painting can arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { view.grabFramebuffer(); return !view.pickLabel().isEmpty(); }, 30000));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^E -?\\d+\\.\\d\\d  N -?\\d+\\.\\d\\d  U -?\\d+\\.\\d\\d m$"))
                    .match(view.pickLabel())
                    .hasMatch())
        << view.pickLabel().toStdString();
    // This point lies near the lower left corner, off the model. A click that hits nothing must
    // remove the old coordinates, not leave them standing.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(20, 460));
    ASSERT_TRUE(QTest::qWaitFor([&] { view.grabFramebuffer(); return view.pickLabel().isEmpty(); }, 30000));
}

TEST_F(TilesViewOnDisplay, PointTilesetStreamsAndDrawsInEveryMode)
{
    QSignalSpy stats(&view, &Tiles3DView::statsChanged);
    ASSERT_TRUE(view.loadTileset(tilesets.points()));
    ASSERT_TRUE(waitUntilSettled(view, stats));
    // The mode the view starts in is measured first, then P must give mode 2 and F mode 1, with
    // points still drawn in each.
    const int shaded = pixelsOffBackground(view.grabFramebuffer());
    EXPECT_GT(shaded, 100);
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_P);
    EXPECT_EQ(view.renderMode(), 2);
    EXPECT_GT(pixelsOffBackground(view.grabFramebuffer()), 100);
    QTest::keyClick(&view, Qt::Key_F);
    EXPECT_EQ(view.renderMode(), 1);
    EXPECT_GT(pixelsOffBackground(view.grabFramebuffer()), 100);
}

TEST_F(TilesViewOnDisplay, ReplacingTheTilesetWhileLoadsRunDropsTheirResults)
{
    QSignalSpy stats(&view, &Tiles3DView::statsChanged);
    ASSERT_TRUE(view.loadTileset(tilesets.mesh()));
    view.grabFramebuffer();  // the first frame starts the mesh loads
    // Without a load in flight at this moment the replacement would have nothing to drop and the
    // test would prove nothing.
    ASSERT_GT(view.selection().inFlight(), 0);
    ASSERT_TRUE(view.loadTileset(tilesets.points()));
    // Checked before another frame is painted: the count starts from zero with the new tileset,
    // and mesh tiles that finish later must not raise it.
    EXPECT_EQ(view.selection().loadedCount(), 0);
    ASSERT_TRUE(waitUntilSettled(view, stats));
    EXPECT_GT(pixelsOffBackground(view.grabFramebuffer()), 100);
}

TEST_F(TilesViewOnDisplay, UndecodableTileIsCountedOutAndAFailedLoadKeepsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(testing_support::writeFile(dir.filePath("broken.b3dm"), "b3dm but not really"));
    // The box is a centre followed by three half axes, here (3, 0, 0), (0, 4, 0) and a zero one.
    // Its radius is sqrt(9 + 16) = 5, and the expected camera distance of 11 is 2.2 times that.
    const QJsonObject root{
        {"boundingVolume", QJsonObject{{"box", QJsonArray{0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0}}}},
        {"geometricError", 0},
        {"content", QJsonObject{{"uri", "broken.b3dm"}}}};
    ASSERT_TRUE(testing_support::writeFile(dir.filePath("tileset.json"),
                                           QJsonDocument(QJsonObject{{"root", root}}).toJson()));
    QSignalSpy stats(&view, &Tiles3DView::statsChanged);
    ASSERT_TRUE(view.loadTileset(dir.filePath("tileset.json")));
    EXPECT_FLOAT_EQ(view.camera().distance, 11.f) << "a box of half axes (3, 4, 0) frames with radius 5";
    // waitUntilSettled would never succeed here, since it wants at least one loaded tile; the wait
    // is for the root's Failed state instead.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            view.grabFramebuffer();
            return view.selection().root()->state == tiles::TileState::Failed;
        },
        60000));
    // One report comes from loading the tileset and at least one more must follow. The failed tile
    // ends up neither loaded nor loading.
    ASSERT_GE(stats.size(), 2);
    EXPECT_EQ(stats.last().at(0).toString(), QStringLiteral("瓦片：0 已载 / 0 加载中"));
    const QImage frame = view.grabFramebuffer();
    // The top 100 rows are cut off because the compass would count as drawn pixels.
    EXPECT_EQ(pixelsOffBackground(frame.copy(0, 100, frame.width(), frame.height() - 100)), 0)
        << "below the compass nothing is drawn";

    // A failed load also gives up the tileset held before it, so the view ends up empty and does
    // not go on showing the old one.
    EXPECT_FALSE(view.loadTileset(dir.filePath("missing.json")));
    EXPECT_FALSE(view.hasTileset());
}

} // namespace
