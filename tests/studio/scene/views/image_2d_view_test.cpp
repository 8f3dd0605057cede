// The photograph and orthophoto view: reading pictures at most 8192 px on their longer side with
// the ground scale corrected (a large orthophoto included), the failure path, the result texts,
// and measuring with the mouse and keys.
#include "scene/views/image_2d_view.h"

#include "scene/views/capped_image_reader.h"
#include "tiff_fixture.h"

#include <gtest/gtest.h>

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QImageReader>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using views_test::writeTiff;

namespace {

TEST(MeasureTexts, Lengths)
{
    struct Case { double pixels, mpp; const char* text; };
    const Case cases[] = {
        {25000, 0.1, "2.500 km"}, {500, 0.1, "50.00 m"}, {500, 0, "500.0 px"}, {500, -1, "500.0 px"},
        {9999.9, 0.1, "999.99 m"}, {10000, 0.1, "1.000 km"}, {0, 0.1, "0.00 m"}, {12.34, 0, "12.3 px"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatMeasureLength(c.pixels, c.mpp), QString::fromUtf8(c.text)) << c.pixels << " " << c.mpp;
}

TEST(MeasureTexts, Areas)
{
    struct Case { double squarePixels, mpp; const char* text; };
    const Case cases[] = {
        {1000000, 0.1, "15.0 亩"},       // 10 000 m²
        {100000000, 0.1, "1.000 km²"},   // 1 000 000 m²
        {999990, 0.1, "9999.9 m²"},
        {1234.4, 0, "1234 px²"},
        {2500, 1, "2500.0 m²"},
        {4000000, 1, "4.000 km²"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatMeasureArea(c.squarePixels, c.mpp), QString::fromUtf8(c.text)) << c.squarePixels;
}

TEST(MeasureTexts, ShoelaceArea)
{
    EXPECT_DOUBLE_EQ(polygonArea({{0, 0}, {10, 0}, {10, 5}, {0, 5}}), 50.0);
    EXPECT_DOUBLE_EQ(polygonArea({{0, 0}, {0, 5}, {10, 5}, {10, 0}}), 50.0); // either winding
    EXPECT_DOUBLE_EQ(polygonArea({{0, 0}, {4, 0}, {0, 3}}), 6.0);
}

class ImageFiles : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    QString savedImage(const char* name, int w, int h, QImage::Format format = QImage::Format_RGB32)
    {
        QImage image(w, h, format);
        image.fill(QColor(90, 120, 60));
        const QString p = path(name);
        EXPECT_TRUE(image.save(p));
        return p;
    }
    QTemporaryDir dir;
};

TEST_F(ImageFiles, ALargeOrthophotoIsShownAtTheCapWithTheScaleCorrected)
{
    ASSERT_TRUE(writeTiff(path("ortho.tif"), 10000, 5000));
    Image2DView view;
    view.loadImage(path("ortho.tif"), 0.05);
    ASSERT_TRUE(view.hasImage());
    EXPECT_EQ(view.sceneRect().size().toSize(), QSize(8192, 4096));
    EXPECT_DOUBLE_EQ(view.metresPerPixel(), 0.06103515625);
    EXPECT_TRUE(view.loadError().isEmpty());
}

TEST_F(ImageFiles, APhotographWithinTheCapIsShownUnscaled)
{
    Image2DView view;
    view.loadImage(savedImage("TS_0001.JPG", 4000, 3000), 0);
    ASSERT_TRUE(view.hasImage());
    EXPECT_EQ(view.sceneRect().size().toSize(), QSize(4000, 3000));
    EXPECT_DOUBLE_EQ(view.metresPerPixel(), 0);
}

TEST_F(ImageFiles, AnOversizedPhotographIsReadScaledToo)
{
    Image2DView view;
    view.loadImage(savedImage("TS_0004.JPG", 10000, 5000, QImage::Format_Grayscale8), 0.05);
    ASSERT_TRUE(view.hasImage());
    EXPECT_EQ(view.sceneRect().size().toSize(), QSize(8192, 4096));
    EXPECT_DOUBLE_EQ(view.metresPerPixel(), 0.06103515625);
}

TEST_F(ImageFiles, TiffBeyondTheImageAllocationLimitIsReadInBandsWithItsColours)
{
    // Qt refuses to decode a picture above its allocation limit: with a limit of 32 MiB this
    // 200 MB-at-full-size orthophoto is exactly the case of a 20000 x 20000 survey at the real
    // limit. The view reads it scaled while reading, never at full size.
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(32);
    for (const uint32_t tile : {0u, 256u}) {
        const QString file = path(tile ? "tiled.tif" : "strips.tif");
        ASSERT_TRUE(writeTiff(file, 10000, 5000, tile));
        EXPECT_TRUE(QImageReader(file).read().isNull()); // what the plain reader would show
        const CappedImage read = readCappedImage(file, 8192);
        ASSERT_FALSE(read.image.isNull()) << tile;
        EXPECT_EQ(read.image.size(), QSize(8192, 4096));
        EXPECT_DOUBLE_EQ(read.scale, 0.8192);
        EXPECT_EQ(QColor(read.image.pixel(100, 2000)), QColor(200, 40, 40)) << tile;
        EXPECT_EQ(QColor(read.image.pixel(8000, 10)), QColor(40, 40, 200)) << tile;
        EXPECT_EQ(QColor(read.image.pixel(8191, 4095)), QColor(40, 40, 200)) << tile;
    }
    QImageReader::setAllocationLimit(limit);
}

TEST_F(ImageFiles, ASurveySizedOrthophotoComesUp)
{
    ASSERT_TRUE(writeTiff(path("survey.tif"), 20000, 20000, 512));
    Image2DView view;
    view.loadImage(path("survey.tif"), 0.03);
    ASSERT_TRUE(view.hasImage());
    EXPECT_EQ(view.sceneRect().size().toSize(), QSize(8192, 8192));
    EXPECT_DOUBLE_EQ(view.metresPerPixel(), 0.03 / 0.4096);
}

TEST_F(ImageFiles, AFileThatCannotBeReadSaysSoAndHoldsNoPicture)
{
    QFile bad(path("broken.tif"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("II*\0garbage that is no TIFF", 28);
    bad.close();
    // A TIFF whose header is fine but whose strips are cut off.
    ASSERT_TRUE(writeTiff(path("cut.tif"), 10000, 5000));
    QFile::resize(path("cut.tif"), 4000);

    Image2DView view;
    view.resize(400, 300);
    view.show();
    view.loadImage(savedImage("TS_0002.JPG", 400, 300), 0);
    ASSERT_TRUE(view.hasImage());
    QSignalSpy failed(&view, &Image2DView::loadFailed);
    for (const char* name : {"broken.tif", "cut.tif", "missing.tif"}) {
        view.loadImage(path(name), 0.05);
        EXPECT_FALSE(view.hasImage()) << name;
        EXPECT_EQ(view.loadError(), QStringLiteral("无法读取影像：") + QLatin1String(name));
        EXPECT_TRUE(view.scene()->items().isEmpty());
    }
    EXPECT_EQ(failed.count(), 3);
    // The empty view shows the message, not a blank that looks loaded.
    const QImage shot = view.grab().toImage();
    int lit = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            lit += QColor(shot.pixel(x, y)) != QColor(19, 23, 30) ? 1 : 0;
    EXPECT_GT(lit, 30);
}

// A shown view of a 1000 x 500 picture; the tests click at picture pixels.
class Measuring : public ImageFiles {
protected:
    void SetUp() override
    {
        view.resize(700, 450);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 10000));
        photo = savedImage("TS_0003.JPG", 1000, 500);
        view.loadImage(photo, 0.1);
        ASSERT_TRUE(view.hasImage());
    }
    QPoint at(double x, double y) const { return view.mapFromScene(QPointF(x, y)); }
    QWidget* port() const { return view.viewport(); }
    void click(double x, double y) { QTest::mouseClick(port(), Qt::LeftButton, Qt::NoModifier, at(x, y)); }
    // As a real double-click arrives: press, release, double-click, release.
    void doubleClick(double x, double y)
    {
        click(x, y);
        QTest::mouseDClick(port(), Qt::LeftButton, Qt::NoModifier, at(x, y));
        QTest::mouseRelease(port(), Qt::LeftButton, Qt::NoModifier, at(x, y));
    }
    void moveTo(QPoint p)
    {
        QMouseEvent move(QEvent::MouseMove, QPointF(p), port()->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(port(), &move);
    }
    // Scene position of a click, after rounding to a viewport pixel.
    QPointF sceneAt(double x, double y) const { return view.mapToScene(at(x, y)); }
    QString last(const QSignalSpy& spy) const { return spy.isEmpty() ? QString() : spy.last().first().toString(); }

    Image2DView view;
    QString photo;
};

TEST_F(Measuring, DistanceRunsOnToThePointerAndAddsEachVertex)
{
    QSignalSpy texts(&view, &Image2DView::measureUpdated);
    view.setMeasureEnabled(true);
    EXPECT_EQ(view.measureMode(), 2);
    EXPECT_EQ(last(texts), QString());
    EXPECT_EQ(port()->cursor().shape(), Qt::CrossCursor);
    click(100, 100);
    EXPECT_EQ(last(texts), QStringLiteral("量测：0.00 m"));
    moveTo(at(400, 500));
    const double toPointer = QLineF(sceneAt(100, 100), view.mapToScene(at(400, 500))).length();
    EXPECT_EQ(last(texts), QStringLiteral("量测：") + formatMeasureLength(toPointer, 0.1));
    click(400, 100);
    const double first = QLineF(sceneAt(100, 100), sceneAt(400, 100)).length();
    EXPECT_EQ(last(texts), QStringLiteral("量测：") + formatMeasureLength(first, 0.1));
    view.setMeasureEnabled(false);
    EXPECT_EQ(last(texts), QString());
    EXPECT_EQ(port()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(Measuring, PointModeReplacesThePointOnEveryPress)
{
    QSignalSpy texts(&view, &Image2DView::measureUpdated);
    view.setMeasureMode(1);
    click(100, 50);
    click(300, 200);
    const QPointF p = sceneAt(300, 200);
    EXPECT_EQ(last(texts), QStringLiteral("量测：(%1, %2) px ≈ (%3, %4) m")
                               .arg(QString::number(p.x(), 'f', 1), QString::number(p.y(), 'f', 1),
                                    QString::number(p.x() * 0.1, 'f', 2), QString::number(p.y() * 0.1, 'f', 2)));
    // The text stays on the point while the outline follows the pointer.
    moveTo(at(600, 300));
    EXPECT_TRUE(last(texts).startsWith(QStringLiteral("量测：(%1, ").arg(QString::number(p.x(), 'f', 1))));

    view.loadImage(photo, 0); // the mode stays; no scale now
    EXPECT_EQ(view.measureMode(), 1);
    click(300, 200);
    EXPECT_EQ(last(texts), QStringLiteral("量测：(%1, %2) px").arg(QString::number(p.x(), 'f', 1), QString::number(p.y(), 'f', 1)));
}

TEST_F(Measuring, AreaClosedByADoubleClick)
{
    QSignalSpy texts(&view, &Image2DView::measureUpdated);
    view.setMeasureMode(3);
    click(100, 100);
    click(500, 100);
    doubleClick(500, 400); // its first press adds the third vertex
    const double area = polygonArea({sceneAt(100, 100), sceneAt(500, 100), sceneAt(500, 400)});
    EXPECT_EQ(last(texts), QStringLiteral("量测：") + formatMeasureArea(area, 0.1));
    EXPECT_TRUE(last(texts).endsWith(QStringLiteral(" m²")));

    // The next press starts a new figure there.
    click(200, 200);
    EXPECT_EQ(last(texts), QStringLiteral("量测：0.00 m"));

    // Two points closed by a double-click give the length of the one segment.
    view.setMeasureMode(3);
    click(100, 100);
    doubleClick(300, 100);
    EXPECT_EQ(last(texts), QStringLiteral("量测：") + formatMeasureLength(QLineF(sceneAt(100, 100), sceneAt(300, 100)).length(), 0.1));
}

TEST_F(Measuring, EscapeClearsTheFigureAndReportsAnEmptyText)
{
    QSignalSpy texts(&view, &Image2DView::measureUpdated);
    view.setMeasureMode(2);
    click(100, 100);
    click(200, 100);
    const int items = view.scene()->items().size();
    EXPECT_EQ(items, 3); // picture, outline, label
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(last(texts), QString());
    EXPECT_EQ(view.scene()->items().size(), 1);
    // Escape while not measuring reports nothing.
    view.setMeasureMode(0);
    const int before = texts.count();
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(texts.count(), before);
}

TEST_F(Measuring, DoubleClickOnTheCompassTurnsNorthUpAndDoesNotFinish)
{
    QSignalSpy texts(&view, &Image2DView::measureUpdated);
    view.setMeasureMode(3);
    click(100, 100);
    click(500, 100);
    view.rotate(30);
    EXPECT_NEAR(view.viewRotation(), 30, 1e-9);
    const QPoint compass(port()->rect().right() - 40, port()->rect().top() + 44);
    // Only the double-click event, as the press of a real double-click would add a vertex first.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(compass + QPoint(-15, 15)), port()->mapToGlobal(QPointF(compass)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(port(), &dbl);
    EXPECT_NEAR(view.viewRotation(), 0, 1e-9);
    // Still open: a move runs the length on to the pointer.
    const int before = texts.count();
    moveTo(at(500, 300));
    EXPECT_GT(texts.count(), before);

    // Without a scale there is no compass, and the double-click there finishes the figure.
    view.loadImage(photo, 0);
    view.setMeasureMode(3);
    click(100, 100);
    click(500, 100);
    QMouseEvent dbl2(QEvent::MouseButtonDblClick, QPointF(compass), port()->mapToGlobal(QPointF(compass)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(port(), &dbl2);
    const int finished = texts.count();
    moveTo(at(500, 300));
    EXPECT_EQ(texts.count(), finished);
}

TEST_F(Measuring, WheelZoomStopsAtItsLimits)
{
    auto wheel = [this](int delta) {
        QWheelEvent e(QPointF(200, 200), port()->mapToGlobal(QPointF(200, 200)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(port(), &e);
    };
    const double s0 = view.transform().m11();
    wheel(120);
    EXPECT_NEAR(view.transform().m11(), s0 * 1.2, 1e-9);
    wheel(-120);
    EXPECT_NEAR(view.transform().m11(), s0, 1e-9);
    for (int i = 0; i < 80; ++i)
        wheel(120);
    const double top = view.transform().m11();
    EXPECT_GT(top, 200);
    EXPECT_LT(top, 200 * 1.2 + 1e-9);
    wheel(-120);
    EXPECT_NEAR(view.transform().m11(), top / 1.2, 1e-6);
    for (int i = 0; i < 120; ++i)
        wheel(-120);
    const double bottom = view.transform().m11();
    EXPECT_LT(bottom, 0.01);
    EXPECT_GT(bottom, 0.01 / 1.2 - 1e-12);
}

TEST_F(Measuring, RightDragPansAndNeverOpensAMenu)
{
    view.scale(4, 4);
    QScrollBar* h = view.horizontalScrollBar();
    QScrollBar* v = view.verticalScrollBar();
    h->setValue((h->minimum() + h->maximum()) / 2);
    v->setValue((v->minimum() + v->maximum()) / 2);
    const int h0 = h->value(), v0 = v->value();
    QTest::mousePress(port(), Qt::RightButton, Qt::NoModifier, QPoint(300, 200));
    EXPECT_EQ(port()->cursor().shape(), Qt::ClosedHandCursor);
    QMouseEvent move(QEvent::MouseMove, QPointF(260, 170), port()->mapToGlobal(QPointF(260, 170)), Qt::NoButton,
                     Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(port(), &move);
    EXPECT_EQ(h->value(), h0 + 40);
    EXPECT_EQ(v->value(), v0 + 30);
    QTest::mouseRelease(port(), Qt::RightButton, Qt::NoModifier, QPoint(260, 170));
    EXPECT_EQ(port()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(Measuring, WithoutAPictureLeftPressesAddNothing)
{
    view.loadImage(path("missing.png"), 0.1);
    QSignalSpy texts(&view, &Image2DView::measureUpdated);
    view.setMeasureMode(2);
    QTest::mouseClick(port(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_EQ(texts.count(), 1); // only the mode change's empty text
    EXPECT_TRUE(view.scene()->items().isEmpty());
}

} // namespace
