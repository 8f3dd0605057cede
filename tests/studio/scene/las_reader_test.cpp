/*
 * Builds small LAS files in memory, field by field, and checks what the point reader makes of
 * them. A spec and a list of raw points become bytes in makeLas, the fixture writes those bytes to
 * a new file in a temporary folder, and the reader loads it with a point budget. The result is a
 * flat float array, six floats per point with position before colour, next to a bounding box and
 * an origin. Damage that the spec cannot express is patched into the bytes after they are built
 * and before they are written.
 */
#include "support/test_paths.h"

#include "scene/las_reader.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// One record as stored: raw integers, which the reader turns into coordinates as raw * scale +
// offset.
struct LasPoint {
    std::int32_t x = 0, y = 0, z = 0;
    std::uint16_t r = 0, g = 0, b = 0;
};

struct LasSpec {
    int versionMinor = 2;
    int format = 0;
    int recordLength = 20;
    std::uint32_t legacyCount = 0;   // written as is
    std::uint64_t count64 = 0;       // at 247 for 1.4
    bool autoCount = true;           // legacy count = points when true
    // Also the size of the zeroed header block, so it must be at least 179 for the last offset
    // written at 171 to fit.
    std::uint32_t dataOffset = 375;
    double scale[3] = {0.01, 0.01, 0.01};
    double offset[3] = {1000.0, 2000.0, 50.0};
};

// The template argument at the call fixes how many bytes are written. There is no bounds check, so
// the buffer must already reach at + sizeof(T).
template <typename T>
void put(QByteArray& b, int at, T v)
{
    qToLittleEndian(v, b.data() + at);
}

QByteArray makeLas(const LasSpec& s, const std::vector<LasPoint>& pts)
{
    QByteArray b(static_cast<qsizetype>(s.dataOffset), '\0');
    std::memcpy(b.data(), "LASF", 4);
    b[24] = 1;
    b[25] = static_cast<char>(s.versionMinor);
    put<std::uint32_t>(b, 96, s.dataOffset);
    b[104] = static_cast<char>(s.format);
    put<std::uint16_t>(b, 105, static_cast<std::uint16_t>(s.recordLength));
    put<std::uint32_t>(b, 107, s.autoCount ? static_cast<std::uint32_t>(pts.size()) : s.legacyCount);
    for (int i = 0; i < 3; ++i) {
        put<double>(b, 131 + 8 * i, s.scale[i]);
        put<double>(b, 155 + 8 * i, s.offset[i]);
    }
    // The 64-bit count takes bytes 247 to 254, so a header that ends earlier has no room for it.
    if (s.dataOffset >= 255)
        put<std::uint64_t>(b, 247, s.count64);
    // Byte position of red inside a record for the formats that carry colour, -1 for the rest.
    int colourAt = s.format == 2 ? 20 : s.format == 3 ? 28 : (s.format == 7 || s.format == 8) ? 30 : -1;
    for (const LasPoint& p : pts) {
        QByteArray rec(s.recordLength, '\0');
        put<std::int32_t>(rec, 0, p.x);
        put<std::int32_t>(rec, 4, p.y);
        put<std::int32_t>(rec, 8, p.z);
        // A record cut too short for three 16-bit channels gets none. Format 2 with 24 bytes fails
        // because 20 + 6 is 26.
        if (colourAt >= 0 && colourAt + 6 <= s.recordLength) {
            put<std::uint16_t>(rec, colourAt, p.r);
            put<std::uint16_t>(rec, colourAt + 2, p.g);
            put<std::uint16_t>(rec, colourAt + 4, p.b);
        }
        b += rec;
    }
    return b;
}

// Every coordinate names its record: with the default spec, point i lies at 1000 + 0.01i, 2000 +
// 0.02i, 50 + 0.03i, so a wrong or skipped record shows in the value.
std::vector<LasPoint> ramp(int n)
{
    std::vector<LasPoint> pts(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        pts[static_cast<std::size_t>(i)] = {i, 2 * i, 3 * i, 0, 0, 0};
    return pts;
}

class LasFiles : public ::testing::Test {
protected:
    // The counter gives each call its own file name, so a test can write many inputs without
    // replacing an earlier one. The folder goes away with the fixture.
    QString write(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QString("c%1.las").arg(n++));
        EXPECT_TRUE(testing_support::writeFile(path, bytes));
        return path;
    }
    QTemporaryDir dir;
    int n = 0;
};

TEST_F(LasFiles, RejectedHeadersGiveTheEmptyValue)
{
    LasSpec ok;
    QByteArray badSig = makeLas(ok, ramp(3));
    badSig[0] = 'X';
    LasSpec shortRec;
    shortRec.recordLength = 19;
    LasSpec pastEnd;
    pastEnd.dataOffset = 375;
    QByteArray offsetPastEnd = makeLas(pastEnd, ramp(2));
    // Only the offset field changes. The header still claims two points, so the reader cannot rely
    // on the count to notice.
    put<std::uint32_t>(offsetPastEnd, 96, 1u << 30);
    // Positions 0 to 2 choose a scale and 3 to 5 an offset, so 4 replaces the y offset.
    auto withScaleOrOffset = [](int at, double v) {
        LasSpec s;
        (at < 3 ? s.scale[at] : s.offset[at - 3]) = v;
        return makeLas(s, ramp(3));
    };
    const QByteArray cases[] = {
        QByteArray("LASF"),                  // short header
        badSig,
        makeLas(shortRec, ramp(3)),          // record length 19
        makeLas(ok, {}),                     // no points
        offsetPastEnd,                       // offset far past the end, count from the header
        withScaleOrOffset(0, std::nan("")),  // scales and offsets that place no point
        withScaleOrOffset(2, INFINITY),
        withScaleOrOffset(3, -INFINITY),
        withScaleOrOffset(5, std::nan("")),
        withScaleOrOffset(1, 1e300),         // coordinates past a float's range
        withScaleOrOffset(4, 1e39),
    };
    for (const QByteArray& c : cases) {
        const scene::PointCloudData d = scene::readLasPoints(write(c), 100);
        EXPECT_TRUE(d.isEmpty());
        // The box must be zero as well, so that a rejected file leaves no partial extents behind.
        EXPECT_EQ(d.bboxMin[0], 0.f);
        EXPECT_EQ(d.bboxMax[2], 0.f);
    }
    EXPECT_TRUE(scene::readLasPoints(dir.filePath("missing.las"), 100).isEmpty());
}

TEST_F(LasFiles, OffsetPastTheEndWithZeroCountDoesNotUnderflow)
{
    LasSpec s;
    s.autoCount = false;
    s.legacyCount = 0;
    QByteArray b = makeLas(s, ramp(2));
    // With a zero count the number of records comes from file size minus data offset. Here that is
    // -100, which would wrap to a huge count in unsigned arithmetic.
    put<std::uint32_t>(b, 96, static_cast<std::uint32_t>(b.size() + 100));
    EXPECT_TRUE(scene::readLasPoints(write(b), 10).isEmpty());
}

TEST_F(LasFiles, PositionsAreScaledAndOffsetAndHeightRampColours)
{
    LasSpec s;
    const scene::PointCloudData d = scene::readLasPoints(write(makeLas(s, ramp(5))), 100);
    ASSERT_EQ(d.pointCount(), 5);
    // Float 24 starts the fifth point, whose raw values are 4, 8 and 12: x is 4 * 0.01 + 1000, y
    // is 8 * 0.01 + 2000 and z is 12 * 0.01 + 50.
    EXPECT_FLOAT_EQ(d.points[6 * 4 + 0], 1000.04f);
    EXPECT_FLOAT_EQ(d.points[6 * 4 + 1], 2000.08f);
    EXPECT_FLOAT_EQ(d.points[6 * 4 + 2], 50.12f);
    EXPECT_FLOAT_EQ(d.bboxMin[2], 50.f);
    EXPECT_FLOAT_EQ(d.bboxMax[0], 1000.04f);
    EXPECT_EQ(d.origin[0], 0.0); // near zero: no origin, the floats are the coordinates
    EXPECT_EQ(d.origin[1], 0.0);
    EXPECT_EQ(d.origin[2], 0.0);
    // Lowest blue, highest red.
    EXPECT_FLOAT_EQ(d.points[3], 0.f);
    EXPECT_FLOAT_EQ(d.points[5], 1.f);
    EXPECT_FLOAT_EQ(d.points[6 * 4 + 3], 1.f);
    EXPECT_FLOAT_EQ(d.points[6 * 4 + 4], 0.f);
}

TEST_F(LasFiles, ProjectedCoordinatesKeepTheirCentimetresAroundAnOrigin)
{
    // Millimetre records at easting 500 km and northing 2500 km, 3 cm apart: a float of the
    // northing alone would step by 25 cm.
    LasSpec s;
    s.scale[0] = s.scale[1] = s.scale[2] = 0.001;
    s.offset[0] = 500000.0;
    s.offset[1] = 2500000.0;
    s.offset[2] = 0.0;
    std::vector<LasPoint> pts;
    for (int i = 0; i < 5; ++i)
        pts.push_back({30 * i, 30 * i, 42000 + 30 * i});
    const scene::PointCloudData d = scene::readLasPoints(write(makeLas(s, pts)), 100);
    ASSERT_EQ(d.pointCount(), 5);
    EXPECT_EQ(d.origin[0], 500000.0);
    EXPECT_EQ(d.origin[1], 2500000.0);
    // Heights run from 42.00 to 42.12, so the centre 42.06 rounds to 42. Once one axis is far out,
    // the others get an origin too.
    EXPECT_EQ(d.origin[2], 42.0);
    for (int i = 0; i < 5; ++i) {
        // The origin is a double, so the sum is made in double precision and shows the error of
        // the small stored float alone.
        EXPECT_NEAR(d.origin[0] + d.points[6 * i + 0], 500000.0 + 0.03 * i, 1e-5) << i;
        EXPECT_NEAR(d.origin[1] + d.points[6 * i + 1], 2500000.0 + 0.03 * i, 1e-5) << i;
        EXPECT_NEAR(d.origin[2] + d.points[6 * i + 2], 42.0 + 0.03 * i, 1e-5) << i;
    }
    // The box is relative to the origin like the points, hence 0 to 0.12 and not 2,500,000 and up.
    EXPECT_NEAR(d.bboxMin[1], 0.0, 1e-6);
    EXPECT_NEAR(d.bboxMax[1], 0.12, 1e-6);

    // The origin is the box's centre in whole metres, and only once the box leaves +-65,536.
    struct Case {
        double offsetX;
        double originX;
        double originY; // y runs 0 to 1.2 m: its centre rounds to 1 once x is far
    } cases[] = {{65536.0 - 0.12, 0.0, 0.0}, {-65536.0, 0.0, 0.0}, {65536.5, 65537.0, 1.0}, {-70000.0, -70000.0, 1.0}};
    // The points span 0.12 m in x. The first two cases touch +65,536 and -65,536 exactly and keep
    // a zero origin. The third has its centre at 65,536.56, which rounds to 65,537, and the fourth
    // at -69,999.94, which rounds to -70,000.
    for (const Case& c : cases) {
        LasSpec t;
        t.scale[0] = 0.001;
        t.offset[0] = c.offsetX;
        t.offset[1] = t.offset[2] = 0.0;
        const scene::PointCloudData e = scene::readLasPoints(write(makeLas(t, pts)), 100);
        ASSERT_EQ(e.pointCount(), 5) << c.offsetX;
        EXPECT_EQ(e.origin[0], c.originX) << c.offsetX;
        EXPECT_EQ(e.origin[1], c.originY) << c.offsetX;
        // Without an origin a float near 65,536 keeps 1/128 m; with one, the offsets keep far more.
        EXPECT_NEAR(e.origin[0] + e.points[6 * 4], c.offsetX + 0.12, c.originX == 0 ? 0.01 : 1e-4) << c.offsetX;
    }
}

TEST_F(LasFiles, BytesInMemoryReadAsTheFile)
{
    LasSpec s;
    s.format = 2;
    s.recordLength = 26;
    std::vector<LasPoint> pts = ramp(40);
    pts[7].r = 300;
    const QByteArray bytes = makeLas(s, pts);
    // The whole file, one that loses a record and four bytes of the record before it, one that
    // ends inside the 375-byte header block, and no bytes at all. Both entry points must agree on
    // each.
    for (qsizetype size : {bytes.size(), bytes.size() - 30, qsizetype(300), qsizetype(0)}) {
        const QByteArray head = bytes.left(size);
        const scene::PointCloudData fromFile = scene::readLasPoints(write(head), 16);
        const scene::PointCloudData fromBytes = scene::readLasPointsFromBytes(head, 16);
        EXPECT_EQ(fromBytes.points, fromFile.points) << size;
        EXPECT_EQ(fromBytes.bboxMax[1], fromFile.bboxMax[1]) << size;
    }
    EXPECT_EQ(scene::readLasPointsFromBytes(bytes, 100).pointCount(), 40);
}

// The step is points / budget in whole numbers, so a result may exceed the budget: 31 / 10 gives
// step 3 and records 0, 3, ... 30, which are 11. 50 / 40 gives step 1 and keeps all 50.
TEST_F(LasFiles, ThinningKeepsEveryStepthRecord)
{
    struct Case {
        int points;
        int budget;
        int expected;
        int secondIndex;
    } cases[] = {
        {50, 40, 50, 1},   // below twice the budget: all
        {30, 10, 10, 3},   // three times the budget: records 0, 3, 6, ...
        {31, 10, 11, 3},
        {14, 2, 2, 7},
    };
    for (const auto& c : cases) {
        const scene::PointCloudData d = scene::readLasPoints(write(makeLas(LasSpec{}, ramp(c.points))), c.budget);
        ASSERT_EQ(d.pointCount(), c.expected) << c.points << "/" << c.budget;
        if (d.pointCount() > 1)
            EXPECT_FLOAT_EQ(d.points[6], 1000.f + 0.01f * c.secondIndex);
    }
}

// A point with a channel above 255 is read as 16-bit colour and divided by 65535, its neighbour by
// 255. The choice must not spread from one point to the whole file.
TEST_F(LasFiles, RgbIsScaledPerPoint)
{
    LasSpec s;
    s.format = 2;
    s.recordLength = 26;
    std::vector<LasPoint> pts = {{0, 0, 0, 200, 100, 50}, {1, 1, 1, 300, 100, 50}};
    const scene::PointCloudData d = scene::readLasPoints(write(makeLas(s, pts)), 100);
    ASSERT_EQ(d.pointCount(), 2);
    EXPECT_FLOAT_EQ(d.points[3], 200.f / 255.f);
    EXPECT_FLOAT_EQ(d.points[5], 50.f / 255.f);
    EXPECT_FLOAT_EQ(d.points[9], 300.f / 65535.f);
    EXPECT_FLOAT_EQ(d.points[10], 100.f / 65535.f);
}

// Red starts at byte 28 in format 3 and at 30 in formats 7 and 8, so 34 and 36 bytes are the
// shortest records that hold all three channels.
TEST_F(LasFiles, ColourPositionsByFormat)
{
    struct Case {
        int format;
        int recordLength;
        bool coloured;
    } cases[] = {{3, 34, true}, {7, 36, true}, {8, 38, true}, {2, 24, false}};
    for (const auto& c : cases) {
        LasSpec s;
        s.format = c.format;
        s.recordLength = c.recordLength;
        // The two heights differ, so a height ramp would give the points different colours and
        // fail the grey check.
        const scene::PointCloudData d = scene::readLasPoints(write(makeLas(s, {{0, 0, 0, 10, 20, 30}, {5, 5, 9, 10, 20, 30}})), 10);
        ASSERT_EQ(d.pointCount(), 2);
        if (c.coloured) {
            EXPECT_FLOAT_EQ(d.points[3], 10.f / 255.f) << c.format;
            EXPECT_FLOAT_EQ(d.points[5], 30.f / 255.f) << c.format;
        } else {
            // Too short for RGB: grey, and no height ramp.
            for (int i : {3, 4, 5, 9, 10, 11})
                EXPECT_FLOAT_EQ(d.points[i], 0.8f) << c.format;
        }
    }
}

// One point has no height range to divide by, and must still get the colour of the ramp's low end.
TEST_F(LasFiles, SinglePointWithoutColourIsBlue)
{
    LasSpec s;
    s.format = 1;
    s.recordLength = 28;
    const scene::PointCloudData d = scene::readLasPoints(write(makeLas(s, ramp(1))), 10);
    ASSERT_EQ(d.pointCount(), 1);
    EXPECT_FLOAT_EQ(d.points[3], 0.f);
    EXPECT_FLOAT_EQ(d.points[4], 0.f);
    EXPECT_FLOAT_EQ(d.points[5], 1.f);
}

TEST_F(LasFiles, PointCountSources)
{
    // 1.4 with legacy count 0 takes the 64-bit count; 1.2 with legacy 0 takes the file size.
    LasSpec v14;
    v14.versionMinor = 4;
    v14.autoCount = false;
    v14.count64 = 3;
    EXPECT_EQ(scene::readLasPoints(write(makeLas(v14, ramp(5))), 100).pointCount(), 3);

    LasSpec v12;
    v12.autoCount = false;
    EXPECT_EQ(scene::readLasPoints(write(makeLas(v12, ramp(5))), 100).pointCount(), 5);

    // More records claimed than present: what is there, boxed.
    LasSpec over;
    over.autoCount = false;
    over.legacyCount = 1000000;
    QByteArray b = makeLas(over, ramp(4));
    // Four records of 20 bytes shrink to 73 bytes: three whole records and 13 bytes that must be
    // ignored. The last point kept is index 2, hence the box edge at 1000.02.
    b.chop(7); // a torn last record
    const scene::PointCloudData d = scene::readLasPoints(write(b), 100);
    ASSERT_EQ(d.pointCount(), 3);
    EXPECT_FLOAT_EQ(d.bboxMax[0], 1000.02f);
}

} // namespace
