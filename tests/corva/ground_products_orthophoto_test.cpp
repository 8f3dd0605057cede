// The orthophoto: a baseline RGB TIFF whose directory is consistent with its strips, a world
// file that puts its pixels over the area, and projection text the studio can read the zone
// from.
#include "ground_products_fixture.h"

#include "ground_sampling.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <map>

using namespace corva;
using namespace ground_test;

namespace {

struct TiffEntry {
    uint16_t type;
    uint32_t count;
    uint32_t valueAt; // offset of the value (inside the entry when it fits)
};

std::map<uint16_t, TiffEntry> readDirectory(const QByteArray& b)
{
    std::map<uint16_t, TiffEntry> entries;
    const uint32_t ifd = u32(b, 4);
    const uint16_t n = u16(b, ifd);
    uint16_t previous = 0;
    for (int k = 0; k < n; ++k) {
        const qsizetype e = ifd + 2 + 12 * k;
        const uint16_t tag = u16(b, e), type = u16(b, e + 2);
        const uint32_t count = u32(b, e + 4);
        EXPECT_GT(tag, previous) << "tags must ascend";
        previous = tag;
        const int size = type == 3 ? 2 : type == 4 ? 4 : 8;
        entries[tag] = {type, count, uint32_t(count * size <= 4 ? e + 8 : u32(b, e + 8))};
        EXPECT_LE(qsizetype(entries[tag].valueAt) + count * size, b.size());
    }
    EXPECT_EQ(u32(b, ifd + 2 + 12 * n), 0u); // one directory only
    return entries;
}

uint32_t valueOf(const QByteArray& b, const TiffEntry& e, int index = 0)
{
    return e.type == 3 ? u16(b, e.valueAt + 2 * index) : u32(b, e.valueAt + 4 * index);
}

} // namespace

TEST(GroundOrthophoto, TiffWorldFileAndProjectionAgree)
{
    QTemporaryDir dir;
    const GroundArea area = smallArea(0.5);
    std::string error;
    ASSERT_TRUE(writeOrthophoto(area, dir.path().toStdString(), {}, &error)) << error;
    const QString folder = dir.path() + "/output/images/";
    const QByteArray tif = testing_support::readFile(folder + "dom.tif");
    ASSERT_GE(tif.size(), 8);
    EXPECT_EQ(tif.left(4), QByteArray("II\x2a\x00", 4));
    auto dirEntries = readDirectory(tif);

    for (uint16_t tag : {256, 257, 258, 259, 262, 273, 277, 278, 279, 284, 33550, 33922, 34735})
        ASSERT_TRUE(dirEntries.count(tag)) << tag;
    const uint32_t width = valueOf(tif, dirEntries[256]), height = valueOf(tif, dirEntries[257]);
    EXPECT_EQ(width, 240u);  // 120 m at 0.5 m
    EXPECT_EQ(height, 180u); // 90 m
    EXPECT_EQ(dirEntries[258].count, 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(valueOf(tif, dirEntries[258], k), 8u);
    EXPECT_EQ(valueOf(tif, dirEntries[259]), 1u);
    EXPECT_EQ(valueOf(tif, dirEntries[262]), 2u);
    EXPECT_EQ(valueOf(tif, dirEntries[277]), 3u);

    // The strips hold every row once, back to back, ending with the file.
    const uint32_t rowsPerStrip = valueOf(tif, dirEntries[278]);
    const uint32_t strips = dirEntries[273].count;
    ASSERT_EQ(dirEntries[279].count, strips);
    EXPECT_EQ(strips, (height + rowsPerStrip - 1) / rowsPerStrip);
    uint64_t total = 0;
    for (uint32_t s = 0; s < strips; ++s) {
        const uint32_t offset = valueOf(tif, dirEntries[273], s), count = valueOf(tif, dirEntries[279], s);
        if (s > 0) {
            EXPECT_EQ(offset, valueOf(tif, dirEntries[273], s - 1) + valueOf(tif, dirEntries[279], s - 1));
        }
        total += count;
        EXPECT_LE(uint64_t(offset) + count, uint64_t(tif.size()));
    }
    EXPECT_EQ(total, uint64_t(width) * height * 3);
    EXPECT_EQ(valueOf(tif, dirEntries[273], strips - 1) + valueOf(tif, dirEntries[279], strips - 1), uint32_t(tif.size()));

    // The GeoTIFF tags say the same as the world file.
    EXPECT_DOUBLE_EQ(f64(tif, dirEntries[33550].valueAt), 0.5);
    EXPECT_DOUBLE_EQ(f64(tif, dirEntries[33922].valueAt + 24), area.minEast);
    EXPECT_DOUBLE_EQ(f64(tif, dirEntries[33922].valueAt + 32), area.maxNorth);
    EXPECT_EQ(u16(tif, dirEntries[34735].valueAt + 2 * (4 + 4 * 2 + 3)), 32650);

    const QStringList world = QString::fromUtf8(testing_support::readFile(folder + "dom.tfw"))
                                  .split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    ASSERT_EQ(world.size(), 6);
    EXPECT_DOUBLE_EQ(world[0].toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(world[1].toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(world[2].toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(world[3].toDouble(), -0.5);
    EXPECT_NEAR(world[4].toDouble(), area.minEast + 0.25, 1e-6);  // centre of the upper-left pixel
    EXPECT_NEAR(world[5].toDouble(), area.maxNorth - 0.25, 1e-6);

    // The projection text carries the zone the studio places the overlay by.
    const QString prj = QString::fromUtf8(testing_support::readFile(folder + "dom.prj"));
    const auto cm = QRegularExpression("\"central_meridian\"\\s*,\\s*(-?[\\d.]+)",
                                       QRegularExpression::CaseInsensitiveOption).match(prj);
    ASSERT_TRUE(cm.hasMatch()) << prj.toStdString();
    EXPECT_DOUBLE_EQ(cm.captured(1).toDouble(), 117.0);
    const auto fn = QRegularExpression("\"false_northing\"\\s*,\\s*([\\d.]+)",
                                       QRegularExpression::CaseInsensitiveOption).match(prj);
    ASSERT_TRUE(fn.hasMatch());
    EXPECT_DOUBLE_EQ(fn.captured(1).toDouble(), 0.0);

    // Decoded by Qt's TIFF reader, the pixels are the ground at their centres.
    const QImage image(folder + "dom.tif");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(240, 180));
    for (const QPoint p : {QPoint(0, 0), QPoint(239, 0), QPoint(0, 179), QPoint(120, 90), QPoint(37, 151)}) {
        const GroundColour c = groundColourAt(area, area.minEast + (p.x() + 0.5) * 0.5, area.maxNorth - (p.y() + 0.5) * 0.5);
        EXPECT_EQ(image.pixelColor(p), QColor(c.r, c.g, c.b)) << p.x() << "," << p.y();
    }
}

TEST(GroundOrthophoto, SouthernZoneSaysSoInItsProjectionText)
{
    QTemporaryDir dir;
    GroundArea area = smallArea(1.0);
    area.epsg = 32750;
    area.projectionWkt.clear(); // the writer finds the text of a code it knows
    ASSERT_TRUE(transverseMercatorForEpsg(32750, &area.projection, nullptr));
    ASSERT_TRUE(writeOrthophoto(area, dir.path().toStdString()));
    const QString prj = QString::fromUtf8(testing_support::readFile(dir.path() + "/output/images/dom.prj"));
    EXPECT_TRUE(prj.contains("\"false_northing\",10000000]")) << prj.toStdString();
}

TEST(GroundOrthophoto, PixelSizeFollowsTheRequestWithinTheImageLimit)
{
    struct Case {
        double requested;
        double expected;
    };
    // 120 m on the longer side: at most 4096 pixels means at least 120 / 4096 m.
    const Case cases[] = {{0.5, 0.5}, {0.0, 0.03}, {0.001, 120.0 / 4096}, {0.0293, 0.0293}};
    for (const auto& c : cases) {
        GroundArea area = smallArea(c.requested);
        EXPECT_DOUBLE_EQ(orthoPixelSize(area), c.expected) << c.requested;
    }
}
