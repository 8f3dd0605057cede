// The photograph and orthophoto view: reading pictures at most 8192 px on their longer side with
// the ground scale corrected (a large orthophoto included) and turned as stored, on the thread
// pool with the latest load winning, the failure path, the result texts, and measuring with the
// mouse and keys.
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
#include <QThreadPool>

#include <tiffio.h>

#include <vector>

using views_test::writeTiff;

namespace {

// Loads and waits for the pool's decode to be shown (or to fail); false when neither came.
bool loadAndWait(Image2DView& view, const QString& file, double metresPerPixel)
{
    // Both spies exist before the load starts, so a signal sent from inside loadImage is counted
    // too.
    QSignalSpy shown(&view, &Image2DView::loaded);
    QSignalSpy failed(&view, &Image2DView::loadFailed);
    view.loadImage(file, metresPerPixel);
    // A failed load also ends the wait with true, so callers check hasImage() to learn which
    // signal came. qWaitFor keeps the event loop running, and a result from the pool can be
    // delivered meanwhile.
    return QTest::qWaitFor([&] { return shown.count() + failed.count() > 0; }, 120000);
}

TEST(MeasureTexts, Lengths)
{
    struct Case { double pixels, mpp; const char* text; };
    // Kilometres start at exactly 1000 m: 9999.9 px at 0.1 m is 999.99 m and stays in metres,
    // 10000 px becomes 1.000 km. A scale of zero or below means the scale is unknown and the text
    // stays in pixels.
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
    // The scale counts twice for an area: 1000000 px² at 0.1 m is 1000000 x 0.01 = 10000 m², or 15
    // 亩 at about 666.67 m² each. Just below that, 9999.9 m² is still written in square metres, and
    // from 1000000 m² the unit is km².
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
    // The signed shoelace sum changes sign with the winding, so the reversed rectangle below must
    // still give +50.
    EXPECT_DOUBLE_EQ(polygonArea({{0, 0}, {10, 0}, {10, 5}, {0, 5}}), 50.0);
    EXPECT_DOUBLE_EQ(polygonArea({{0, 0}, {0, 5}, {10, 5}, {10, 0}}), 50.0); // either winding
    EXPECT_DOUBLE_EQ(polygonArea({{0, 0}, {4, 0}, {0, 3}}), 6.0);
}

// Gives each test its own temporary folder, which is deleted with the fixture. Members of a
// derived fixture are destroyed before this folder is.
class ImageFiles : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    QString savedImage(const char* name, int w, int h, QImage::Format format = QImage::Format_RGB32)
    {
        QImage image(w, h, format);
        image.fill(QColor(90, 120, 60));
        const QString p = path(name);
        // The suffix of the name picks the file format. EXPECT is used because a gtest ASSERT
        // cannot stand in a function that returns a value.
        EXPECT_TRUE(image.save(p));
        return p;
    }
    QTemporaryDir dir;
};

TEST_F(ImageFiles, ALargeOrthophotoIsShownAtTheCapWithTheScaleCorrected)
{
    ASSERT_TRUE(writeTiff(path("ortho.tif"), 10000, 5000));
    Image2DView view;
    ASSERT_TRUE(loadAndWait(view, path("ortho.tif"), 0.05));
    ASSERT_TRUE(view.hasImage());
    EXPECT_EQ(view.sceneRect().size().toSize(), QSize(8192, 4096));
    // The picture shrinks by 8192 / 10000 = 0.8192, so each shown pixel covers more ground: 0.05 /
    // 0.8192 = 0.06103515625 m.
    EXPECT_DOUBLE_EQ(view.metresPerPixel(), 0.06103515625);
    EXPECT_TRUE(view.loadError().isEmpty());
}

TEST_F(ImageFiles, APhotographWithinTheCapIsShownUnscaled)
{
    Image2DView view;
    ASSERT_TRUE(loadAndWait(view, savedImage("TS_0001.JPG", 4000, 3000), 0));
    ASSERT_TRUE(view.hasImage());
    EXPECT_EQ(view.sceneRect().size().toSize(), QSize(4000, 3000));
    // Zero stands for no known scale and has to come through the load unchanged.
    EXPECT_DOUBLE_EQ(view.metresPerPixel(), 0);
}

TEST_F(ImageFiles, AnOversizedPhotographIsReadScaledToo)
{
    Image2DView view;
    // One byte per pixel keeps the full-size source at 50 MB, where RGB32 would need 200 MB.
    ASSERT_TRUE(loadAndWait(view, savedImage("TS_0004.JPG", 10000, 5000, QImage::Format_Grayscale8), 0.05));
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
    // The limit is in MiB and holds for the whole process, which is why the old value is kept and
    // set again after the loop.
    QImageReader::setAllocationLimit(32);
    for (const uint32_t tile : {0u, 256u}) {
        const QString file = path(tile ? "tiled.tif" : "strips.tif");
        ASSERT_TRUE(writeTiff(file, 10000, 5000, tile));
        // A null image here proves that the limit really bites. Without that, the capped read
        // below would show nothing about avoiding a full-size decode.
        EXPECT_TRUE(QImageReader(file).read().isNull()); // what the plain reader would show
        const CappedImage read = readCappedImage(file, 8192);
        ASSERT_FALSE(read.image.isNull()) << tile;
        EXPECT_EQ(read.image.size(), QSize(8192, 4096));
        EXPECT_DOUBLE_EQ(read.scale, 0.8192);
        // Red on the left and blue on the right would expose swapped colour channels or mirrored
        // columns. The sample at (8191, 4095) is the last pixel of the result, so an unfilled last
        // band or column would show there.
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
    ASSERT_TRUE(loadAndWait(view, path("survey.tif"), 0.03));
    ASSERT_TRUE(view.hasImage());
    EXPECT_EQ(view.sceneRect().size().toSize(), QSize(8192, 8192));
    // 8192 / 20000 = 0.4096, so 0.03 m per stored pixel becomes about 0.0732 m per shown one.
    EXPECT_DOUBLE_EQ(view.metresPerPixel(), 0.03 / 0.4096);
}

// Counts the pixels that differ from the dark colour (19, 23, 30). On a view without a picture
// this tells a painted message from a bare background; the callers ask for more than 30 such
// pixels.
int litPixels(const QImage& shot)
{
    int lit = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            lit += QColor(shot.pixel(x, y)) != QColor(19, 23, 30) ? 1 : 0;
    return lit;
}

TEST_F(ImageFiles, PicturesAreDecodedOffTheGuiThreadAndTheLatestLoadWins)
{
    ASSERT_TRUE(writeTiff(path("survey.tif"), 20000, 20000, 512));
    const QString small = savedImage("TS_0005.JPG", 600, 400);
    Image2DView view;
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 10000));
    // These spies live through both halves of the test, so the counts below add up: one picture
    // after the first half, two after the second.
    QSignalSpy shown(&view, &Image2DView::loaded);
    QSignalSpy failed(&view, &Image2DView::loadFailed);

    // The call returns before the picture is there; meanwhile the view says it is reading.
    view.loadImage(path("survey.tif"), 0.03);
    EXPECT_TRUE(view.isLoading());
    EXPECT_FALSE(view.hasImage());
    EXPECT_GT(litPixels(view.grab().toImage()), 30);
    // The first load is replaced while it is still being read: only the second is shown.
    view.loadImage(small, 0.1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() > 0; }, 120000));
    // The replaced read may still be running when the small picture appears. Waiting for the pool
    // and then handling pending events gives its late result the chance to arrive; only after that
    // does a count of 1 prove that it was dropped.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_FALSE(view.isLoading());
    EXPECT_EQ(view.sceneRect().size().toSize(), QSize(600, 400));
    EXPECT_DOUBLE_EQ(view.metresPerPixel(), 0.1);

    // And the other way round: a small picture asked for first never covers a later large one.
    view.loadImage(small, 0);
    view.loadImage(path("survey.tif"), 0.03);
    // The first half left the count at 1, so this waits for one more signal. Had the small picture
    // been shown as well, the final count would be 3 instead of 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() > 1; }, 120000));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.count(), 2);
    EXPECT_EQ(view.sceneRect().size().toSize(), QSize(8192, 8192));
    EXPECT_DOUBLE_EQ(view.metresPerPixel(), 0.03 / 0.4096);
}

// A TIFF with a pattern no turn or mirror maps onto itself, taller than one decoding band.
bool writeOrientedTiff(const QString& file, uint32_t w, uint32_t h, uint16_t orientation, uint32_t tile)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(file).constData(), "w");
    if (!tif)
        return false;
    // libtiff needs the tags that describe the layout before the first tile or row is written.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Only the tag changes with the orientation. The pixels are written in the same stored order
    // each time, and the turning is left to the reader.
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    // Red follows the column, green the row, and blue mixes both, so a swap of axes or a mirror
    // changes the colours. Pixel (10, 20) becomes (50, 20, 130). At 48 x 160 neither red nor green
    // wraps inside the picture: they reach 235 and 159.
    auto pixel = [](uint32_t x, uint32_t y, unsigned char* rgb) {
        rgb[0] = static_cast<unsigned char>(x * 5);
        rgb[1] = static_cast<unsigned char>(y);
        rgb[2] = static_cast<unsigned char>((x * 7 + y * 3) % 251);
    };
    bool ok = true;
    if (tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        std::vector<unsigned char> buf(size_t(tile) * tile * 3);
        for (uint32_t ty = 0; ty < h && ok; ty += tile)
            for (uint32_t tx = 0; tx < w && ok; tx += tile) {
                // Tiles are written whole, even over the edge. With a width of 48 and tiles of 32
                // the second column covers x 32 to 63, and its last 16 columns are padding outside
                // the picture.
                for (uint32_t y = 0; y < tile; ++y)
                    for (uint32_t x = 0; x < tile; ++x)
                        pixel(tx + x, ty + y, &buf[(size_t(y) * tile + x) * 3]);
                ok = TIFFWriteTile(tif, buf.data(), tx, ty, 0, 0) >= 0;
            }
    } else {
        // Strips of 8 rows divide a picture 160 rows high into 20 strips, so one decoding band
        // takes in several of them.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        std::vector<unsigned char> row(size_t(w) * 3);
        for (uint32_t y = 0; y < h && ok; ++y) {
            for (uint32_t x = 0; x < w; ++x)
                pixel(x, y, &row[size_t(x) * 3]);
            ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
        }
    }
    // Closing writes out what is still pending and frees the handle, so it happens after a failed
    // write as well.
    TIFFClose(tif);
    return ok;
}

TEST_F(ImageFiles, AScaledTiffIsTurnedAsTheFullReadTurnsIt)
{
    // 48 x 160 read at most 80 px: exactly half size, each shown pixel the mean of 2 x 2 stored
    // ones, over three decoding bands of 64 rows.
    for (const uint32_t tile : {0u, 32u})
        for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(testing::Message() << "orientation " << orientation << (tile ? " tiles" : " strips"));
            const QString file = path("oriented.tif");
            ASSERT_TRUE(writeOrientedTiff(file, 48, 160, orientation, tile));
            QImageReader full(file);
            // Qt ignores the orientation tag unless told otherwise. With this set, its full-size
            // read serves as the reference for how each orientation must look.
            full.setAutoTransform(true);
            const QImage reference = full.read().convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(reference.isNull());
            // Orientations 5 to 8 include a quarter turn, which swaps width and height.
            ASSERT_EQ(reference.size(), orientation >= 5 ? QSize(160, 48) : QSize(48, 160));

            const CappedImage read = readCappedImage(file, 80);
            EXPECT_DOUBLE_EQ(read.scale, 0.5);
            ASSERT_EQ(read.image.size(), reference.size() / 2);
            int wrong = 0;
            for (int y = 0; y < read.image.height(); ++y)
                for (int x = 0; x < read.image.width(); ++x) {
                    // The mean is taken per channel and rounded down. Stored reds 0, 5, 0, 5 sum
                    // to 10 and give 2, so a reader that rounded 2.5 up to 3 would fail.
                    int sum[3] = {0, 0, 0};
                    for (const QPoint d : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
                        const QRgb p = reference.pixel(2 * x + d.x(), 2 * y + d.y());
                        sum[0] += qRed(p);
                        sum[1] += qGreen(p);
                        sum[2] += qBlue(p);
                    }
                    const QRgb got = read.image.pixel(x, y);
                    // Counts pixels, not channels, so a wrong orientation gives one failure with a
                    // number instead of thousands of messages.
                    wrong += qRed(got) != sum[0] / 4 || qGreen(got) != sum[1] / 4 || qBlue(got) != sum[2] / 4;
                }
            EXPECT_EQ(wrong, 0);
        }
}

TEST_F(ImageFiles, AFileThatCannotBeReadSaysSoAndHoldsNoPicture)
{
    QFile bad(path("broken.tif"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The length is passed because the fourth byte is a NUL, at which a write measuring the string
    // itself would stop. The first four bytes are a valid little-endian TIFF signature, so the
    // failure has to come from what follows them.
    bad.write("II*\0garbage that is no TIFF", 28);
    bad.close();
    // A TIFF whose header is fine but whose strips are cut off.
    ASSERT_TRUE(writeTiff(path("cut.tif"), 10000, 5000));
    QFile::resize(path("cut.tif"), 4000);

    Image2DView view;
    view.resize(400, 300);
    view.show();
    // A good picture goes in first, so the checks below show that a failed load removes the old
    // picture and does not merely leave an empty view empty.
    ASSERT_TRUE(loadAndWait(view, savedImage("TS_0002.JPG", 400, 300), 0));
    ASSERT_TRUE(view.hasImage());
    QSignalSpy failed(&view, &Image2DView::loadFailed);
    for (const char* name : {"broken.tif", "cut.tif", "missing.tif"}) {
        // True here only means that an answer came; the next checks establish that it was a
        // failure. The error text carries the bare file name, without its folder.
        ASSERT_TRUE(loadAndWait(view, path(name), 0.05));
        EXPECT_FALSE(view.hasImage()) << name;
        EXPECT_EQ(view.loadError(), QStringLiteral("无法读取影像：") + QLatin1String(name));
        EXPECT_TRUE(view.scene()->items().isEmpty());
    }
    EXPECT_EQ(failed.count(), 3);
    // The empty view shows the message, not a blank that looks loaded.
    EXPECT_GT(litPixels(view.grab().toImage()), 30);
}

// A shown view of a 1000 x 500 picture; the tests click at picture pixels.
class Measuring : public ImageFiles {
protected:
    // The view is shown and exposed before the load so that positions are mapped at its real size.
    // A fatal failure here makes gtest skip the test body.
    void SetUp() override
    {
        view.resize(700, 450);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 10000));
        photo = savedImage("TS_0003.JPG", 1000, 500);
        ASSERT_TRUE(loadAndWait(view, photo, 0.1));
        ASSERT_TRUE(view.hasImage());
    }
    // Rounds to a whole viewport pixel, so a click rarely lands on exactly the scene point asked
    // for. Expected values are therefore computed from sceneAt(), which takes the same rounding
    // back into the scene.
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
        // Sent straight to the viewport with no button held, so it depends neither on the real
        // cursor nor on mouse tracking. sendEvent returns after the event is handled, and the
        // tests can check the text at once.
        QMouseEvent move(QEvent::MouseMove, QPointF(p), port()->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(port(), &move);
    }
    // Scene position of a click, after rounding to a viewport pixel.
    QPointF sceneAt(double x, double y) const { return view.mapToScene(at(x, y)); }
    // Gives an empty string both when no signal came and when the last one carried an empty text.
    // Tests that must tell these apart compare the signal count.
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
    // 300 px across and 400 px down make about 500 px, or roughly 50 m at 0.1 m per pixel.
    const double toPointer = QLineF(sceneAt(100, 100), view.mapToScene(at(400, 500))).length();
    EXPECT_EQ(last(texts), QStringLiteral("量测：") + formatMeasureLength(toPointer, 0.1));
    click(400, 100);
    // The click fixes the second vertex, so only the 300 px between the two clicks count, about 30
    // m; the earlier stretch to the pointer is gone.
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

    ASSERT_TRUE(loadAndWait(view, photo, 0)); // the mode stays; no scale now
    EXPECT_EQ(view.measureMode(), 1);
    // p was computed before the reload. It still holds because the same picture in a view of the
    // same size is mapped the same way.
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
    // The triangle has legs of 400 and 300 px: 60000 px², about 600 m², well below the 10000 m² at
    // which the unit changes.
    const double area = polygonArea({sceneAt(100, 100), sceneAt(500, 100), sceneAt(500, 400)});
    EXPECT_EQ(last(texts), QStringLiteral("量测：") + formatMeasureArea(area, 0.1));
    EXPECT_TRUE(last(texts).endsWith(QStringLiteral(" m²")));

    // The next press starts a new figure there.
    click(200, 200);
    // A single vertex has neither area nor length, so the text falls back to a zero length.
    EXPECT_EQ(last(texts), QStringLiteral("量测：0.00 m"));

    // Two points closed by a double-click give the length of the one segment.
    view.setMeasureMode(3);
    // Setting the mode again has dropped the vertex left at (200, 200). Had it stayed, the figure
    // would have three points and report an area.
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
    // Taken after the mode change, which sends an empty text of its own. Comparing counts is
    // needed since last() would be empty either way.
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
    // The compass centre lies 40 px in from the right edge and 44 px down from the top of the
    // viewport. The event below lands 15 px off it each way, so the whole dial has to react and
    // not just its middle.
    const QPoint compass(port()->rect().right() - 40, port()->rect().top() + 44);
    // Only the double-click event, as the press of a real double-click would add a vertex first.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(compass + QPoint(-15, 15)), port()->mapToGlobal(QPointF(compass)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(port(), &dbl);
    EXPECT_NEAR(view.viewRotation(), 0, 1e-9);
    // Still open: a move runs the length on to the pointer.
    const int before = texts.count();
    // A finished figure ignores pointer moves, as the end of this test shows, so a new text here
    // proves that the figure is still open.
    moveTo(at(500, 300));
    EXPECT_GT(texts.count(), before);

    // Without a scale there is no compass, and the double-click there finishes the figure.
    ASSERT_TRUE(loadAndWait(view, photo, 0));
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
    // A delta of 120 is one notch of an ordinary wheel, and each notch changes the zoom by a
    // factor of 1.2.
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
    // The limit is tested before a step, not after it, so the zoom ends on the first value past
    // 200, which lies below 200 x 1.2 = 240.
    EXPECT_GT(top, 200);
    EXPECT_LT(top, 200 * 1.2 + 1e-9);
    // One notch back must work from the limit, or the view would be stuck there.
    wheel(-120);
    EXPECT_NEAR(view.transform().m11(), top / 1.2, 1e-6);
    // From about 200 down to 0.01 takes some 55 notches, so 120 surely reach the lower limit. The
    // last step ends between 0.01 / 1.2, about 0.0083, and 0.01.
    for (int i = 0; i < 120; ++i)
        wheel(-120);
    const double bottom = view.transform().m11();
    EXPECT_LT(bottom, 0.01);
    EXPECT_GT(bottom, 0.01 / 1.2 - 1e-12);
}

TEST_F(Measuring, RightDragPansAndNeverOpensAMenu)
{
    // Enlarged so that the picture is bigger than the viewport and both scroll bars have a range.
    // Starting from the middle keeps the drag from being clamped at an end.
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
    // The pointer went 40 px left and 30 px up, and the bars rise by the same amounts, so the
    // picture stays under the pointer.
    EXPECT_EQ(h->value(), h0 + 40);
    EXPECT_EQ(v->value(), v0 + 30);
    QTest::mouseRelease(port(), Qt::RightButton, Qt::NoModifier, QPoint(260, 170));
    EXPECT_EQ(port()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(Measuring, WithoutAPictureLeftPressesAddNothing)
{
    ASSERT_TRUE(loadAndWait(view, path("missing.png"), 0.1));
    QSignalSpy texts(&view, &Image2DView::measureUpdated);
    view.setMeasureMode(2);
    QTest::mouseClick(port(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_EQ(texts.count(), 1); // only the mode change's empty text
    EXPECT_TRUE(view.scene()->items().isEmpty());
}

} // namespace
