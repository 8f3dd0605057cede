/*
 * Checks the TIFF size reader, on files and on bytes in memory, and readOrthoGeoref, which joins a
 * world file, a TIFF's size and a projection text in one result. The TIFFs are built by tiff()
 * from Entry values through put16 and put32, in either byte order, and hold a header and a
 * directory but no image data. readOrthoGeoref takes the world file first, then the TIFF, then the
 * projection; a missing world file or an unusable size leaves the later fields at zero or false.
 * Its fixture writes a good world file and TIFF beforehand, and a test replaces or adds what it is
 * about.
 */
#include "scene/ortho_georef.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <vector>

using testing_support::writeFile;

namespace {

// One directory entry as tiff() writes it, with a count of 1. For type 3 only the low 16 bits of
// value reach the file.
struct Entry {
    quint16 tag;
    quint16 type; // 3 SHORT, 4 LONG
    quint32 value;
};

// High byte first when be is set: 640 is 0x0280, so 02 80, otherwise 80 02.
void put16(QByteArray& b, quint16 v, bool be)
{
    if (be) {
        b.append(char(v >> 8));
        b.append(char(v & 0xff));
    } else {
        b.append(char(v & 0xff));
        b.append(char(v >> 8));
    }
}

void put32(QByteArray& b, quint32 v, bool be)
{
    for (int i = 0; i < 4; ++i) {
        // The shifts run 24, 16, 8, 0 for big-endian and 0, 8, 16, 24 otherwise: 70000 is
        // 0x00011170, written 00 01 11 70 or 70 11 01 00.
        const int shift = be ? 24 - 8 * i : 8 * i;
        b.append(char((v >> shift) & 0xff));
    }
}

// A classic TIFF header with its first directory at byte 8 (or where told), holding the
// entries as given. A SHORT value sits in the first two bytes of the value field, as TIFF
// writers put it, so a big-endian file shows whether the reader looks in the right half.
QByteArray tiff(bool be, const std::vector<Entry>& entries, quint16 magic = 42, quint16 declaredCount = 0xffff)
{
    QByteArray b = be ? QByteArray("MM") : QByteArray("II");
    put16(b, magic, be);
    // 8 is the length of the header itself: 2 bytes of order mark, 2 of magic and these 4.
    put32(b, 8, be);
    // 0xffff stands for "the real number of entries"; another value is written as it is, so a test
    // can promise more entries than there are.
    put16(b, declaredCount == 0xffff ? quint16(entries.size()) : declaredCount, be);
    for (const Entry& e : entries) {
        put16(b, e.tag, be);
        put16(b, e.type, be);
        put32(b, 1, be);
        // Both branches write 4 bytes, which keeps an entry at 12. A big-endian SHORT 640 gives 02
        // 80 00 00; a reader taking that for a LONG would get 41943040.
        if (e.type == 3) {
            put16(b, quint16(e.value), be);
            put16(b, 0, be);
        } else {
            put32(b, e.value, be);
        }
    }
    // Offset of the next directory, 0 for none. When the declared count is one too high, these 4
    // bytes are all there is of the extra entry, which needs 12.
    put32(b, 0, be);
    return b;
}

} // namespace

TEST(ReadTiffSize, SizesFromTheFirstDirectory)
{
    QTemporaryDir dir;
    struct Case {
        const char* what;
        QByteArray bytes;
        bool ok;
        // Expected even when ok is false: once the directory has been read both sizes are written,
        // and one without a tag becomes 0.
        int width, height;
    } cases[] = {
        {"SHORT little-endian", tiff(false, {{256, 3, 640}, {257, 3, 480}}), true, 640, 480},
        {"SHORT big-endian", tiff(true, {{256, 3, 640}, {257, 3, 480}}), true, 640, 480},
        {"LONG little-endian", tiff(false, {{256, 4, 70000}, {257, 4, 65537}}), true, 70000, 65537},
        {"LONG big-endian", tiff(true, {{256, 4, 70000}, {257, 4, 65537}}), true, 70000, 65537},
        {"other tags around them", tiff(true, {{254, 4, 0}, {256, 3, 12}, {258, 3, 8}, {257, 4, 34}}), true, 12, 34},
        {"a later entry wins", tiff(false, {{256, 3, 1}, {257, 3, 2}, {256, 3, 300}}), true, 300, 2},
        {"no tag 257", tiff(false, {{256, 3, 640}}), false, 640, 0},
        {"width above 2^31-1", tiff(false, {{256, 4, 0x80000000u}, {257, 4, 10}}), false, int(0x80000000u), 10},
        {"width 0", tiff(false, {{256, 3, 0}, {257, 3, 10}}), false, 0, 10},
        {"empty directory", tiff(false, {}), false, 0, 0},
        // The count promises three entries; only the two that are whole are read.
        {"count beyond the file", tiff(false, {{256, 3, 5}, {257, 3, 6}}, 42, 3), true, 5, 6},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath("t.tif");
        ASSERT_TRUE(writeFile(path, c.bytes));
        // No case expects -7, so a size the reader did not write shows up.
        int w = -7, h = -7;
        EXPECT_EQ(readTiffSize(path, &w, &h), c.ok) << c.what;
        EXPECT_EQ(w, c.width) << c.what;
        EXPECT_EQ(h, c.height) << c.what;
        int bw = -7, bh = -7;
        // The reader for bytes in memory must agree with the one for files in result and in both
        // sizes.
        EXPECT_EQ(readTiffSizeFromBytes(c.bytes, &bw, &bh), c.ok) << c.what;
        EXPECT_EQ(bw, c.width) << c.what;
        EXPECT_EQ(bh, c.height) << c.what;
    }
}

TEST(ReadTiffSize, NotATiffLeavesTheSizesUntouched)
{
    QTemporaryDir dir;
    QByteArray farDirectory = tiff(false, {{256, 3, 1}, {257, 3, 1}});
    // Bytes 4 to 7 hold the directory offset, low byte first. 08 00 00 00 becomes ff 00 00 7f,
    // that is 0x7f0000ff, about 2.1 thousand million.
    farDirectory[4] = char(0xff); // first directory far beyond the end of the file
    farDirectory[7] = char(0x7f);
    // Unlike an unusable size, these fail before a directory is read, so the outputs must keep the
    // caller's values. The explicit lengths are needed where the text holds a NUL, at which
    // QByteArray would otherwise stop.
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("II*\0", 4), // shorter than a header
        tiff(false, {{256, 3, 1}, {257, 3, 1}}, 43), // BigTIFF
        tiff(true, {{256, 3, 1}, {257, 3, 1}}, 0x2a00), // magic in the wrong byte order
        QByteArray("\x89PNG\r\n\x1a\n0000000000000000", 24),
        farDirectory,
    };
    int i = 0;
    for (const QByteArray& bytes : cases) {
        const QString path = dir.filePath(QString("bad%1.tif").arg(i++));
        ASSERT_TRUE(writeFile(path, bytes));
        int w = -7, h = -7;
        EXPECT_FALSE(readTiffSize(path, &w, &h)) << i;
        EXPECT_EQ(w, -7) << i;
        EXPECT_EQ(h, -7) << i;
    }
    int w = -7, h = -7;
    EXPECT_FALSE(readTiffSize(dir.filePath("missing.tif"), &w, &h));
    EXPECT_EQ(w, -7);
}

class ReadOrthoGeoref : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Six numbers, one to a line: pixel width, two rotation terms, pixel height (negative, as
        // rows run downwards), then the x and y of the origin.
        ASSERT_TRUE(writeFile(tfw(), "0.05\n0\n0\n-0.05\n500000.025\n4000000.975\n"));
        ASSERT_TRUE(writeFile(tif(), tiff(false, {{256, 4, 4000}, {257, 4, 3000}})));
    }
    QString tfw() const { return dir.filePath("dom.tfw"); }
    // Only a path: SetUp does not create this file, so a test that needs a projection writes it.
    QString prj() const { return dir.filePath("dom.prj"); }
    QString tif() const { return dir.filePath("dom.tif"); }
    QTemporaryDir dir;
};

TEST_F(ReadOrthoGeoref, WorldFileTiffSizeAndUtmZone)
{
    ASSERT_TRUE(writeFile(prj(), R"(PROJCS["WGS_1984_UTM_Zone_50S",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",)"
                                 R"(SPHEROID["WGS_1984",6378137.0,298.257223563]]],PROJECTION["Transverse_Mercator"],)"
                                 R"(PARAMETER["False_Easting",500000.0],PARAMETER["FALSE_NORTHING", 10000000.0],)"
                                 R"(PARAMETER["Central_Meridian",117.0],PARAMETER["Scale_Factor",0.9996]])"));
    const OrthoGeoref g = readOrthoGeoref(tfw(), prj(), tif());
    EXPECT_DOUBLE_EQ(g.pixelSizeX, 0.05);
    EXPECT_DOUBLE_EQ(g.pixelSizeY, -0.05);
    // Taken over as it stands in the world file, without a shift by half a pixel (0.025) to the
    // corner.
    EXPECT_DOUBLE_EQ(g.originX, 500000.025);
    EXPECT_DOUBLE_EQ(g.originY, 4000000.975);
    EXPECT_EQ(g.width, 4000);
    EXPECT_EQ(g.height, 3000);
    EXPECT_TRUE(g.hasCentralMeridian);
    // Zone 50 has its central meridian at 50 * 6 - 183 = 117.
    EXPECT_DOUBLE_EQ(g.centralMeridian, 117);
    // South comes from the false northing of 10000000, found here despite its capitals and the
    // blank before the number.
    EXPECT_TRUE(g.south);
}

TEST_F(ReadOrthoGeoref, ProjectionTexts)
{
    struct Case {
        const char* wkt;
        // Tells that the parameter was found, not that its number could be read: 1.2.3 gives true
        // with a meridian of 0.
        bool has;
        double meridian;
        // A false northing of 0.0 means north, while 1.5 is already enough for south.
        bool south;
    } cases[] = {
        {R"(PARAMETER["central_meridian",-75],PARAMETER["false_northing",0.0])", true, -75, false},
        {R"(PARAMETER["CENTRAL_MERIDIAN" ,  9.5])", true, 9.5, false},
        {R"(PARAMETER["False_Northing",1.5],PARAMETER["Central_Meridian",1.2.3])", true, 0, true},
        {R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]]])", false, 0, false},
        {"", false, 0, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFile(prj(), c.wkt));
        const OrthoGeoref g = readOrthoGeoref(tfw(), prj(), tif());
        EXPECT_EQ(g.hasCentralMeridian, c.has) << c.wkt;
        EXPECT_DOUBLE_EQ(g.centralMeridian, c.meridian) << c.wkt;
        EXPECT_EQ(g.south, c.south) << c.wkt;
    }
}

TEST_F(ReadOrthoGeoref, MissingPiecesStopTheReadingWhereTheyAre)
{
    // A good projection, so that a missing meridian in the first two steps below can only come
    // from stopping early.
    const QByteArray utm = R"(PARAMETER["Central_Meridian",117.0])";
    ASSERT_TRUE(writeFile(prj(), utm));

    // No world file: nothing at all, though the other two files are there.
    OrthoGeoref g = readOrthoGeoref(dir.filePath("none.tfw"), prj(), tif());
    EXPECT_EQ(g.pixelSizeX, 0);
    EXPECT_EQ(g.width, 0);
    EXPECT_FALSE(g.hasCentralMeridian);

    // A TIFF without tag 257: the world file and the width are kept, the projection is not read.
    ASSERT_TRUE(writeFile(tif(), tiff(true, {{256, 3, 800}})));
    g = readOrthoGeoref(tfw(), prj(), tif());
    EXPECT_DOUBLE_EQ(g.pixelSizeX, 0.05);
    EXPECT_EQ(g.width, 800);
    EXPECT_EQ(g.height, 0);
    EXPECT_FALSE(g.hasCentralMeridian);

    // No projection file: everything but the meridian.
    ASSERT_TRUE(writeFile(tif(), tiff(true, {{256, 3, 800}, {257, 3, 600}})));
    g = readOrthoGeoref(tfw(), dir.filePath("none.prj"), tif());
    EXPECT_EQ(g.height, 600);
    EXPECT_FALSE(g.hasCentralMeridian);
}

TEST_F(ReadOrthoGeoref, UnreadableWorldFileNumbersCountAsZero)
{
    // Blanks separate numbers as line ends do. An unreadable word still takes its place: abc is
    // the fifth, so originX is 0 and 7 stays originY.
    ASSERT_TRUE(writeFile(tfw(), "0.1 x 0\n-0.1 abc 7\n"));
    OrthoGeoref g = readOrthoGeoref(tfw(), prj(), tif());
    EXPECT_DOUBLE_EQ(g.pixelSizeX, 0.1);
    EXPECT_DOUBLE_EQ(g.pixelSizeY, -0.1);
    EXPECT_EQ(g.originX, 0);
    EXPECT_DOUBLE_EQ(g.originY, 7);

    // Only two numbers: the other four, pixelSizeY among them, count as 0.
    ASSERT_TRUE(writeFile(tfw(), "0.2\n0\n"));
    g = readOrthoGeoref(tfw(), prj(), tif());
    EXPECT_DOUBLE_EQ(g.pixelSizeX, 0.2);
    EXPECT_EQ(g.pixelSizeY, 0);
    EXPECT_EQ(g.width, 4000); // a short world file does not stop the rest
}
