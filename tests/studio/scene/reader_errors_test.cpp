// Every reader that gives nothing says why, in a short text the window shows; a file it reads
// carries no reason.
#include "support/ply_fixture.h"
#include "support/test_paths.h"

#include "scene/at_scene.h"
#include "scene/las_reader.h"
#include "scene/obj_reader.h"
#include "scene/ply_reader.h"
#include "scene/tile_content.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace {

// One row of a table test: the text in what marks the row in a failure message, bytes is the whole
// input, and reason is the exact message expected, in UTF-8.
struct Case {
    const char* what;
    QByteArray bytes;
    const char* reason;
};

QString reasonText(const char* reason)
{
    return QString::fromUtf8(reason);
}

class ReaderErrors : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(testing_support::writeFile(path, bytes));
        return path;
    }
    // The folder "gone" is not created by this fixture, so opening such a path fails whatever the
    // name.
    QString missing(const QString& name) const { return dir.filePath(QStringLiteral("gone/") + name); }

    QTemporaryDir dir;
};

TEST_F(ReaderErrors, ObjSaysWhyItGaveNoMesh)
{
    EXPECT_EQ(scene::readObjMesh(missing("m.obj")).error, QStringLiteral("文件无法打开"));
    // Vertices without a face are not enough for a mesh, and the reason says so.
    const scene::MeshData noFaces = scene::readObjMesh(write("v.obj", "# points only\nv 0 0 0\nv 1 0 0\n"));
    EXPECT_TRUE(noFaces.isEmpty());
    EXPECT_EQ(noFaces.error, QStringLiteral("不是有效的 OBJ 文件（没有三角面）"));

    const scene::MeshData good = scene::readObjMesh(write("t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    EXPECT_FALSE(good.isEmpty());
    EXPECT_TRUE(good.error.isEmpty());
}

// The elements text has to end in a newline. No body is added, so a row that needs data appends
// it.
QByteArray plyHeader(const char* elements)
{
    return QByteArray("ply\nformat binary_little_endian 1.0\n") + elements + "end_header\n";
}

TEST_F(ReaderErrors, PlySaysWhyItGaveNoMesh)
{
    const char* xyz = "property float x\nproperty float y\nproperty float z\n";
    const char* faces = "property list uchar int vertex_indices\n";
    // A whole file that reads without a reason, as the last check shows. Several rows are made by
    // cutting it short.
    const QByteArray triangle = plyTriangle(1.f);
    const Case cases[] = {
        {"ascii", "ply\nformat ascii 1.0\nelement vertex 0\nend_header\n", "不是二进制小端 PLY 文件"},
        {"not a ply", "solid cube\nfacet normal 0 0 1\n", "不是二进制小端 PLY 文件"},
        {"no faces", plyHeader((QByteArray("element vertex 3\n") + xyz).constData()), "PLY 文件没有顶点或面"},
        {"two coordinates",
         plyHeader((QByteArray("element vertex 3\nproperty float x\nproperty float y\nelement face 1\n") + faces)
                       .constData()),
         "PLY 顶点缺少坐标"},
        {"header only", triangle.left(triangle.indexOf("end_header\n") + 11), "PLY 文件在文件头之后截断"},
        {"short vertices", triangle.left(triangle.indexOf("end_header\n") + 11 + 20), "PLY 顶点数据不完整"},
        {"faces first",
         plyHeader((QByteArray("element face 1\n") + faces + "element vertex 3\n" + xyz).constData()) + QByteArray(64, '\0'),
         "PLY 的面在顶点之前"},
        {"short faces", triangle.left(triangle.size() - 13) , "PLY 面数据不完整"},
        {"short extra element",
         plyHeader((QByteArray("element comment 4\nproperty list uchar int text\nelement vertex 3\n") + xyz
                    + "element face 1\n" + faces)
                       .constData())
             + QByteArray(1, char(200)),
         "PLY 文件数据不完整"},
    };
    for (const Case& c : cases) {
        const scene::MeshData mesh = scene::readPlyMeshFromBytes(c.bytes);
        EXPECT_TRUE(mesh.isEmpty()) << c.what;
        EXPECT_EQ(mesh.error, reasonText(c.reason)) << c.what;
    }
    EXPECT_EQ(scene::readPlyMesh(missing("m.ply")).error, QStringLiteral("文件无法打开"));
    EXPECT_TRUE(scene::readPlyMeshFromBytes(triangle).error.isEmpty());
}

// A LAS 1.2 header of 227 bytes, point format 0, records of 20 bytes right after it.
QByteArray lasHeader(std::uint32_t count, double scale = 0.01)
{
    // The zero fill also serves as content: it sets point format 0 and coordinate offsets of 0.0,
    // so only fields with other values are written below.
    QByteArray b(227, '\0');
    std::memcpy(b.data(), "LASF", 4);
    b[24] = 1;
    b[25] = 2;
    // Offset 96 holds where the point data starts, 105 the record length and 107 the point count.
    // The scales for x, y and z follow as doubles at 131, 139 and 147.
    qToLittleEndian<std::uint32_t>(227, b.data() + 96);
    qToLittleEndian<std::uint16_t>(20, b.data() + 105);
    qToLittleEndian<std::uint32_t>(count, b.data() + 107);
    for (int i = 0; i < 3; ++i)
        qToLittleEndian<double>(scale, b.data() + 131 + 8 * i);
    return b;
}

TEST_F(ReaderErrors, LasSaysWhyItGaveNoPoints)
{
    QByteArray notLas = lasHeader(1) + QByteArray(20, '\0');
    notLas[0] = 'X';
    QByteArray shortRecords = lasHeader(1) + QByteArray(20, '\0');
    // A record of point format 0 needs 20 bytes, so a declared length of 12 cannot hold one.
    qToLittleEndian<std::uint16_t>(12, shortRecords.data() + 105);
    const Case cases[] = {
        {"short header", lasHeader(1).left(100), "LAS 文件头不完整"},
        {"signature", notLas, "不是 LAS 文件"},
        {"record length", shortRecords, "LAS 点记录长度无效"},
        {"scale", lasHeader(1, std::nan("")) + QByteArray(20, '\0'), "LAS 坐标比例或偏移无效"},
        {"nothing after the header", lasHeader(5), "LAS 文件没有点数据"},
        {"no record whole", lasHeader(0) + QByteArray(19, '\0'), "LAS 文件没有点数据"},
    };
    for (const Case& c : cases) {
        const scene::PointCloudData cloud = scene::readLasPointsFromBytes(c.bytes, 100);
        EXPECT_TRUE(cloud.isEmpty()) << c.what;
        EXPECT_EQ(cloud.error, reasonText(c.reason)) << c.what;
    }
    EXPECT_EQ(scene::readLasPoints(missing("c.las"), 100).error, QStringLiteral("文件无法打开"));
    // The same header with one whole record of zeros carries no reason, so the rows above fail for
    // what was changed in them.
    EXPECT_TRUE(scene::readLasPointsFromBytes(lasHeader(1) + QByteArray(20, '\0'), 100).error.isEmpty());
}

TEST_F(ReaderErrors, AtSceneSaysWhyItGaveNothing)
{
    const struct {
        const char* name;
        QByteArray bytes;
        const char* reason;
    } cases[] = {
        {"broken.xml", "<BlocksExchange><Block><Photogroups><Photo", "不是有效的空三结果 XML 文件"},
        {"empty.xml", "<?xml version=\"1.0\"?><BlocksExchange><Block/></BlocksExchange>", "空三结果中没有相机和连接点"},
        {"short.bin", QByteArray(7, 'k'), "空三结果文件无法读取或已损坏"},
    };
    for (const auto& c : cases) {
        const scene::AtScene s = scene::loadAtScene(write(QString::fromLatin1(c.name), c.bytes), 1000);
        EXPECT_TRUE(s.cameras.isEmpty() && s.points.isEmpty()) << c.name;
        EXPECT_EQ(s.error, reasonText(c.reason)) << c.name;
    }
    EXPECT_EQ(scene::loadAtScene(missing("at.xml"), 1000).error, QStringLiteral("文件无法打开"));
}

TEST_F(ReaderErrors, TileContentSaysWhyItIsUnusable)
{
    // A header of 28 bytes with its table lengths left at zero, then 12 bytes where the model
    // would begin. They are zeros, so no glTF signature is found.
    QByteArray b3dmWithoutModel(28 + 12, '\0');
    std::memcpy(b3dmWithoutModel.data(), "b3dm", 4);
    QByteArray pntsShort(28, '\0');
    std::memcpy(pntsShort.data(), "pnts", 4);
    // Offset 12 holds the length of the feature table's JSON. It promises 64 bytes, but the file
    // ends with its 28-byte header.
    qToLittleEndian<std::uint32_t>(64, pntsShort.data() + 12);
    QByteArray pntsBadTable = QByteArray(28, '\0') + "{not json";
    std::memcpy(pntsBadTable.data(), "pnts", 4);
    // The length must equal the text's, here 9 and below 19, so that the table is read whole and
    // the reason is its content: broken JSON here, no positions there.
    qToLittleEndian<std::uint32_t>(9, pntsBadTable.data() + 12);
    QByteArray pntsNoPositions = QByteArray(28, '\0') + "{\"POINTS_LENGTH\":2}";
    std::memcpy(pntsNoPositions.data(), "pnts", 4);
    qToLittleEndian<std::uint32_t>(19, pntsNoPositions.data() + 12);
    const struct {
        const char* name;
        QByteArray bytes;
        const char* reason;
    } cases[] = {
        {"a.b3dm", "glTF", "不是 b3dm 文件"},
        {"b.b3dm", b3dmWithoutModel, "b3dm 中没有 glTF 模型"},
        {"a.pnts", "b3dm", "不是 pnts 文件"},
        {"b.pnts", pntsShort, "pnts 文件不完整"},
        {"c.pnts", pntsBadTable, "pnts 要素表无效"},
        {"d.pnts", pntsNoPositions, "pnts 点位置无效"},
    };
    for (const auto& c : cases) {
        const tiles::TileMesh tile = tiles::decodeTileContent(c.bytes, QString::fromLatin1(c.name));
        EXPECT_TRUE(tile.isEmpty()) << c.name;
        EXPECT_EQ(tile.error, reasonText(c.reason)) << c.name;
    }
    EXPECT_EQ(tiles::loadTileContent(missing("t.b3dm")).error, QStringLiteral("文件无法打开"));
    EXPECT_EQ(tiles::loadTileContent(missing("t.pnts")).error, QStringLiteral("文件无法打开"));
}

} // namespace
