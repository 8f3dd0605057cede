// The LAS point cloud: a LAS 1.2 header whose counts, offsets and bounds agree with the
// records, points on the ground in the output CRS with the ground's colours, and the CRS key.
#include "ground_products_fixture.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>

using namespace corva;
using namespace ground_test;

TEST(GroundLasProduct, HeaderDescribesTheRecords)
{
    QTemporaryDir dir;
    const GroundArea area = smallArea();
    std::string error;
    ASSERT_TRUE(writeLasProduct(area, dir.path().toStdString(), {}, &error)) << error;
    const QByteArray las = testing_support::readFile(dir.path() + "/output/pointcloud/las/pointcloud.las");
    ASSERT_GE(las.size(), 227);

    EXPECT_EQ(las.left(4), QByteArray("LASF"));
    EXPECT_EQ(las[24], 1);
    EXPECT_EQ(las[25], 2);
    EXPECT_EQ(u16(las, 94), 227);
    const uint32_t pointOffset = u32(las, 96);
    EXPECT_EQ(las[104], 2);            // point format with RGB at byte 20
    EXPECT_EQ(u16(las, 105), 26);      // record length
    const uint32_t count = u32(las, 107);
    EXPECT_EQ(u32(las, 111), count);   // all first returns
    ASSERT_GT(count, 1000u);
    EXPECT_EQ(qsizetype(pointOffset) + qsizetype(count) * 26, las.size());

    // The CRS in one variable-length record right after the header.
    EXPECT_EQ(u32(las, 100), 1u);
    EXPECT_EQ(las.mid(227 + 2, 15), QByteArray("LASF_Projection"));
    EXPECT_EQ(u16(las, 227 + 18), 34735);
    const uint16_t keyBytes = u16(las, 227 + 20);
    EXPECT_EQ(227u + 54u + keyBytes, pointOffset);
    bool foundCrs = false;
    for (int k = 1; k <= u16(las, 227 + 54 + 6); ++k)
        if (u16(las, 227 + 54 + 8 * k) == 3072)
            foundCrs = u16(las, 227 + 54 + 8 * k + 6) == 32650;
    EXPECT_TRUE(foundCrs);

    // Bounds in the header are those of the records, and the records are on the ground.
    const double scale[3] = {f64(las, 131), f64(las, 139), f64(las, 147)};
    const double offset[3] = {f64(las, 155), f64(las, 163), f64(las, 171)};
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    int colourMisses = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const qsizetype r = pointOffset + qsizetype(i) * 26;
        double p[3];
        for (int a = 0; a < 3; ++a) {
            p[a] = i32(las, r + 4 * a) * scale[a] + offset[a];
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
        ASSERT_NEAR(p[2], groundHeightAt(area, p[0], p[1]), 2e-3);
        const GroundColour c = groundColourAt(area, p[0], p[1]);
        if (u16(las, r + 20) != c.r * 257 || u16(las, r + 22) != c.g * 257 || u16(las, r + 24) != c.b * 257)
            ++colourMisses; // a point a millimetre from a field edge may fall on the other side
    }
    EXPECT_LT(colourMisses, int(count / 100));
    const int maxAt[3] = {179, 195, 211}, minAt[3] = {187, 203, 219};
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(f64(las, maxAt[a]), hi[a], 1e-6) << a;
        EXPECT_NEAR(f64(las, minAt[a]), lo[a], 1e-6) << a;
    }
    EXPECT_GE(lo[0], area.minEast);
    EXPECT_LE(hi[0], area.maxEast);
    EXPECT_GE(lo[1], area.minNorth);
    EXPECT_LE(hi[1], area.maxNorth);
    // The cloud fills the area rather than a corner of it.
    EXPECT_GT(hi[0] - lo[0], 0.95 * (area.maxEast - area.minEast));
    EXPECT_GT(hi[1] - lo[1], 0.95 * (area.maxNorth - area.minNorth));
}

TEST(GroundLasProduct, CrsWithoutAKeyGetsNoProjectionRecord)
{
    QTemporaryDir dir;
    GroundArea area = smallArea();
    area.epsg = 0;
    ASSERT_TRUE(writeLasProduct(area, dir.path().toStdString()));
    const QByteArray las = testing_support::readFile(dir.path() + "/output/pointcloud/las/pointcloud.las");
    ASSERT_GE(las.size(), 227);
    EXPECT_EQ(u32(las, 100), 0u);
    EXPECT_EQ(u32(las, 96), 227u);
    EXPECT_EQ(qsizetype(227) + qsizetype(u32(las, 107)) * 26, las.size());
}
