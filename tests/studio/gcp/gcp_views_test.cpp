// The control-point editor's photograph pane and thumbnail strip, driven as a user does.
#include "gcp/gcp_mark_view.h"
#include "gcp/gcp_thumb_strip.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

namespace {

// Writes a w by h JPEG of one flat colour and returns its path. A failed save is recorded but does
// not stop the test, since the fatal ASSERT macros need a function returning void; the path comes
// back either way.
QString writePhoto(const QTemporaryDir& dir, const QString& name, int w, int h)
{
    const QString path = dir.filePath(name);
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(90, 140, 60));
    EXPECT_TRUE(image.save(path, "JPG"));
    return path;
}

// Turns the wheel over the middle of the viewport. An angle delta of 120 is one notch of an
// ordinary mouse wheel; positive values zoom in here, negative ones out.
void wheel(QWidget* viewport, int deltaY)
{
    const QPointF pos(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent e(pos, viewport->mapToGlobal(pos), QPoint(), QPoint(0, deltaY), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    // sendEvent handles the event before it returns, so the event may live on the stack and the
    // caller can read the new transform at once.
    QCoreApplication::sendEvent(viewport, &e);
}

} // namespace

TEST(GcpMarkView, AClickPlacesAMarkADragOnlyPans)
{
    QTemporaryDir dir;
    GcpMarkView view;
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy placed(&view, &GcpMarkView::markPlaced);
    QSignalSpy cleared(&view, &GcpMarkView::markCleared);

    // Without a photograph nothing is reported.
    QTest::mouseClick(view.viewport(), Qt::RightButton, Qt::NoModifier, QPoint(300, 200));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    EXPECT_EQ(cleared.count(), 0);
    EXPECT_EQ(placed.count(), 0);
    EXPECT_FALSE(view.setImage(dir.filePath("missing.jpg")));

    // The photograph has the size of the view, so it is shown at nearly one to one and viewport
    // positions can be compared with image pixels. The tolerance of 3 below takes up the small
    // difference left by the fit.
    ASSERT_TRUE(view.setImage(writePhoto(dir, "TS_0001.JPG", 600, 400)));
    const QPoint centre(300, 200);
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    // Press and release are 2 + 1 = 3 px apart, which still counts as a click. The next pair is 2
    // + 2 = 4 px apart and counts as a drag.
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, centre + QPoint(2, 1));
    ASSERT_EQ(placed.count(), 1);
    const QPointF pixel = placed.first().first().toPointF();
    EXPECT_NEAR(pixel.x(), 302, 3);
    EXPECT_NEAR(pixel.y(), 201, 3);

    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, centre + QPoint(2, 2));
    EXPECT_EQ(placed.count(), 1) << "4 px apart only pans";

    QTest::mouseClick(view.viewport(), Qt::RightButton, Qt::NoModifier, centre);
    EXPECT_EQ(cleared.count(), 1);
}

TEST(GcpMarkView, ZoomStaysWithinItsBoundsAndSurvivesResizes)
{
    QTemporaryDir dir;
    GcpMarkView view;
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(view.setImage(writePhoto(dir, "TS_0002.JPG", 600, 400)));

    // Setting the scale directly starts the view just below its upper limit. One notch multiplies
    // it by 1.25: 50 becomes 62.5, and the next would give 78.125. That step is dropped whole, not
    // cut down to the limit, so the scale stays exactly 62.5.
    view.setTransform(QTransform::fromScale(50, 50));
    wheel(view.viewport(), 120);
    EXPECT_DOUBLE_EQ(view.transform().m11(), 62.5);
    wheel(view.viewport(), 120);
    EXPECT_DOUBLE_EQ(view.transform().m11(), 62.5) << "78.1 is past the limit";

    view.resize(700, 500);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(view.transform().m11(), 62.5) << "a zoomed view keeps its zoom";

    // Loading another photograph ends the manual zoom: 1200 px shown in a view about 600 px wide
    // needs a scale near 0.5, so a leftover 62.5 would fail the check.
    ASSERT_TRUE(view.setImage(writePhoto(dir, "TS_0003.JPG", 1200, 800)));
    view.resize(600, 400);
    QCoreApplication::processEvents();
    EXPECT_LT(view.transform().m11(), 1.0) << "a new photograph is fitted again";

    // One notch out would give 0.0124 / 1.25 = 0.00992, below 0.01, so the step is refused and the
    // scale does not move.
    view.setTransform(QTransform::fromScale(0.0124, 0.0124));
    wheel(view.viewport(), -120);
    EXPECT_DOUBLE_EQ(view.transform().m11(), 0.0124) << "zooming out stops above 0.01";
}

TEST(GcpThumbStrip, OneCacheFileAPathAndFittedThumbnails)
{
    QTemporaryDir dir;
    const QString thumbs = dir.filePath("thumbs");
    // Letter case and a redundant "./" must not lead to a second cache file for the same
    // photograph, while a different file name must.
    EXPECT_EQ(GcpThumbStrip::cacheFilePath(thumbs, "/Flight/TS_0001.JPG"),
              GcpThumbStrip::cacheFilePath(thumbs, "/flight/./ts_0001.jpg"));
    EXPECT_NE(GcpThumbStrip::cacheFilePath(thumbs, "/flight/TS_0001.JPG"),
              GcpThumbStrip::cacheFilePath(thumbs, "/flight/TS_0002.JPG"));

    QDir().mkpath(thumbs);
    struct Case {
        int w, h;
        QSize thumb;
    };
    // Thumbnails keep their proportions inside 300 x 200. 600x400 fills the box exactly; 400x600
    // is limited by its height, and 400 * 200 / 600 = 133.3 gives a width of 133.
    for (const Case& c : {Case{600, 400, {300, 200}}, Case{400, 600, {133, 200}}}) {
        const QString photo = writePhoto(dir, QStringLiteral("P_%1x%2.JPG").arg(c.w).arg(c.h), c.w, c.h);
        const QString file = GcpThumbStrip::cacheFilePath(thumbs, photo);
        EXPECT_EQ(GcpThumbStrip::loadThumbnail(photo, file).size(), c.thumb) << c.w << "x" << c.h;
        EXPECT_EQ(QImage(file).size(), c.thumb) << "stored as the cached file";
    }
    EXPECT_TRUE(GcpThumbStrip::loadThumbnail(dir.filePath("none.jpg"), dir.filePath("none-thumb.jpg")).isNull());

    // The EXIF preview comes first and is not enlarged.
    const QString withPreview = writePhoto(dir, "TS_PREVIEW.JPG", 1200, 800);
    // The preview's 160x120 differs from the 300x200 that scaling the photograph itself would
    // give, so the size of the result tells which source was used.
    const QString preview = writePhoto(dir, "preview.jpg", 160, 120);
    QProcess exiftool;
    // The "<=" form makes exiftool read the tag's value from a file. The test needs exiftool on
    // the PATH; if it cannot be started, waitForFinished returns false and the test stops there.
    exiftool.start("exiftool", {"-q", "-overwrite_original", "-ThumbnailImage<=" + preview, withPreview});
    ASSERT_TRUE(exiftool.waitForFinished(30000));
    ASSERT_EQ(exiftool.exitCode(), 0) << exiftool.readAllStandardError().toStdString();
    EXPECT_EQ(GcpThumbStrip::loadThumbnail(withPreview, GcpThumbStrip::cacheFilePath(thumbs, withPreview)).size(),
              QSize(160, 120));

    // Frames by state.
    const QImage marked = GcpThumbStrip::renderIcon(QImage(), 0);
    EXPECT_EQ(marked.size(), QSize(150, 100));
    EXPECT_EQ(marked.pixelColor(1, 50), QColor("#50fa7b"));
    EXPECT_EQ(GcpThumbStrip::renderIcon(QImage(), 1).pixelColor(1, 50), QColor("#f1fa8c"));
}

TEST(GcpThumbStrip, LoadsLazilyOnceAndReportsOnlyTheUsersChoice)
{
    QTemporaryDir dir;
    QList<ThumbEntry> entries;
    for (int i = 1; i <= 3; ++i)
        entries.append({writePhoto(dir, QStringLiteral("TS_%1.JPG").arg(i, 4, 10, QLatin1Char('0')), 600, 400), i == 1 ? 0 : 2, QString()});

    GcpThumbStrip strip(dir.filePath("thumbs"));
    strip.resize(800, 160);
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    QSignalSpy activated(&strip, &GcpThumbStrip::pathActivated);
    strip.setEntries(entries);
    strip.setEntries(entries);   // twice within the delay: one scan
    EXPECT_EQ(activated.count(), 0) << "filling the strip reports nothing";

    // The scan starts after a delay, so the test first waits for one and then checks that the
    // second setEntries added none.
    QTRY_VERIFY_WITH_TIMEOUT(strip.scansStarted() >= 1, 5000);
    EXPECT_EQ(strip.scansStarted(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!strip.isPending(entries[0].path) && !strip.isPending(entries[2].path), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(GcpThumbStrip::cacheFilePath(dir.filePath("thumbs"), entries[2].path)), 10000);

    // Replaced while loading: the new item starts no second load.
    strip.request(entries[1].path + "-not-there");
    // The requested path belongs to no entry. Refilling the strip must keep the record of loads
    // under way, or a rebuilt item would ask for the same file again.
    strip.setEntries(entries);
    EXPECT_TRUE(strip.isPending(entries[1].path + "-not-there"));

    strip.setCurrentItem(strip.itemForPath(entries[2].path));
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.first().first().toString(), entries[2].path);
    // While syncing is on, a change of the current item comes from the program and is not
    // reported, so the count stays at the one earlier choice.
    strip.setSyncing(true);
    strip.setCurrentItem(strip.itemForPath(entries[0].path));
    strip.setSyncing(false);
    EXPECT_EQ(activated.count(), 1);
}

// A photograph whose orientation tag turns it (6: a quarter turn) is shown and marked in the
// sensor's pixel frame, the frame the predictions and the engine use; so are its thumbnails.
TEST(GcpMarkView, MarksAreInTheSensorFrameWhateverTheOrientationTag)
{
    QTemporaryDir dir;
    // Left half dark, right half bright: which way the picture is shown is visible in its pixels.
    const QString path = dir.filePath("TS_0006.JPG");
    QImage image(600, 300, QImage::Format_RGB32);
    image.fill(QColor(20, 20, 20));
    for (int y = 0; y < 300; ++y)
        for (int x = 300; x < 600; ++x)
            image.setPixelColor(x, y, QColor(230, 230, 230));
    ASSERT_TRUE(image.save(path, "JPG"));
    QProcess exiftool;
    // With -n the 6 is taken as the tag's raw number. The tag is added after saving, so the stored
    // pixels keep their sensor order.
    exiftool.start("exiftool", {"-q", "-overwrite_original", "-Orientation=6", "-n", path});
    ASSERT_TRUE(exiftool.waitForFinished(30000));
    ASSERT_EQ(exiftool.exitCode(), 0) << exiftool.readAllStandardError().toStdString();

    GcpMarkView view;
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(view.setImage(path));
    // Had the tag been applied, the scene would be 300 wide and 600 high.
    EXPECT_EQ(view.sceneRect(), QRectF(0, 0, 600, 300));
    QSignalSpy placed(&view, &GcpMarkView::markPlaced);
    // A click on the bright half, to the right of the photograph's middle.
    const QPoint bright = view.mapFromScene(QPointF(450, 150));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, bright);
    ASSERT_EQ(placed.count(), 1);
    const QPointF pixel = placed.first().first().toPointF();
    EXPECT_NEAR(pixel.x(), 450, 3);
    EXPECT_NEAR(pixel.y(), 150, 3);
    // Looks up the reported pixel in the untagged image in memory: 230 on the bright half, 20 on
    // the dark one, so a mark in a turned or mirrored frame would show.
    EXPECT_GT(image.pixelColor(int(pixel.x()), int(pixel.y())).red(), 200);

    const QString thumbs = dir.filePath("thumbs");
    QDir().mkpath(thumbs);
    const QImage thumb = GcpThumbStrip::loadThumbnail(path, GcpThumbStrip::cacheFilePath(thumbs, path));
    ASSERT_FALSE(thumb.isNull());
    EXPECT_GT(thumb.width(), thumb.height()) << "landscape, as the sensor took it";
}
