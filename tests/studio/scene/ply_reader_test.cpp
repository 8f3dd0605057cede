/*
 * Builds small PLY files byte by byte and checks what mesh the reader makes of them. A test fills
 * a body with vertices and faces, puts a header text in front, and hands the result to the reader,
 * mostly through a file in a temporary folder. Nothing ties the header to the body, so a test can
 * declare counts or types that the bytes do not match. Expected sizes rest on eight floats a
 * corner, with the position in 0 to 2 and the normal in 3 to 5, so one triangle takes 24 values.
 */
#include "support/test_paths.h"

#include "scene/ply_reader.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <initializer_list>

namespace {

// Bytes are appended in call order without padding, so the calls must follow the property order of
// the header that goes with them.
class PlyBody {
public:
    // The argument's type sets the width written: a double gives eight bytes, 9.f four,
    // add<std::uint8_t>(1) one. A value of another type than the header declares shifts all that
    // follows it.
    template <typename T>
    PlyBody& add(T v)
    {
        char b[sizeof(T)];
        qToLittleEndian(v, b);
        bytes.append(b, sizeof(T));
        return *this;
    }
    PlyBody& vertex(float x, float y, float z) { return add(x).add(y).add(z); }
    // Matches "list uchar int": one count byte, then four bytes an index, so a triangle takes 13
    // bytes and a quad 17. The count must fit a byte, which limits a face to 255 corners.
    PlyBody& face(std::initializer_list<std::uint32_t> idx)
    {
        add<std::uint8_t>(static_cast<std::uint8_t>(idx.size()));
        for (auto i : idx)
            add(i);
        return *this;
    }
    QByteArray bytes;
};

// The header has to end in a newline, or end_header would run on from its last line. The body
// starts at the byte right after end_header's own newline.
QByteArray ply(const QByteArray& header, const PlyBody& body)
{
    return "ply\n" + header + "end_header\n" + body.bytes;
}

const QByteArray kFaceHeader = "element face %1\nproperty list uchar int vertex_indices\n";

// Declares vertices before faces, so the body must hold them in that order. The face count
// replaces %1 in a copy, which leaves the shared constant as it was.
QByteArray header(const char* format, int vertices, int faces, const QByteArray& vertexProps)
{
    return QByteArray("format ") + format + " 1.0\ncomment made by a test\nelement vertex " + QByteArray::number(vertices)
        + "\n" + vertexProps + QByteArray(kFaceHeader).replace("%1", QByteArray::number(faces));
}

const QByteArray kXyz = "property float x\nproperty float y\nproperty float z\n";

class PlyFiles : public ::testing::Test {
protected:
    // The counter gives each file of a test its own name, m0.ply, m1.ply and so on, so a second
    // write leaves the first file alone.
    QString write(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QString("m%1.ply").arg(n++));
        EXPECT_TRUE(testing_support::writeFile(path, bytes));
        return path;
    }
    QTemporaryDir dir;
    int n = 0;
};

TEST_F(PlyFiles, RefusedFilesGiveTheEmptyValue)
{
    // This body is whole for three vertices and one triangle, 36 + 13 = 49 bytes, so the rows that
    // use it must be refused for what their header says.
    PlyBody quad;
    quad.vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).face({0, 1, 2});
    // One vertex is 12 bytes where the header's three need 36.
    PlyBody shortVerts;
    shortVerts.vertex(0, 0, 0);
    const QByteArray cases[] = {
        ply(header("ascii", 3, 1, kXyz), quad),
        ply(header("binary_big_endian", 3, 1, kXyz), quad),
        ply(header("binary_little_endian", 0, 1, kXyz), quad),
        ply(header("binary_little_endian", 3, 0, kXyz), quad),
        ply(header("binary_little_endian", 3, 1, kXyz), shortVerts),
        // counts no file could hold are refused, not allocated
        ply(header("binary_little_endian", 2000000000, 1, kXyz), quad),
        ply(QByteArray("format binary_little_endian 1.0\nelement vertex 3\n") + kXyz
                + "element face 99999999999\nproperty list uchar int vertex_indices\n",
            quad),
    };
    for (const QByteArray& c : cases)
        EXPECT_TRUE(scene::readPlyMesh(write(c)).isEmpty());
    EXPECT_TRUE(scene::readPlyMesh(dir.filePath("none.ply")).isEmpty());
}

TEST_F(PlyFiles, QuadAndLongPolygonsFanAndTheWalkStaysInStep)
{
    PlyBody b;
    for (int i = 0; i < 10; ++i)
        b.vertex(std::cos(i * 0.6f), std::sin(i * 0.6f), 0);
    b.face({0, 1, 2, 3});
    // Only eight corners are drawn, yet the record is 1 + 10 * 4 = 41 bytes. A walk that stopped
    // after eight indices would take the ninth, whose low byte is 8, for the next face's count.
    b.face({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    b.face({9, 8, 7});
    const scene::MeshData m = scene::readPlyMesh(write(ply(header("binary_little_endian", 10, 3, kXyz), b)));
    ASSERT_EQ(m.parts.size(), 1);
    // 2 + 6 (first eight corners of ten) + 1 triangles
    EXPECT_EQ(m.parts[0].vertices.size(), (2 + 6 + 1) * 3 * 8);
    EXPECT_TRUE(m.parts[0].texturePath.isEmpty());
    // The last triangle came after all ten indices: corners 9, 8, 7.
    const auto& v = m.parts[0].vertices;
    // Start of the last triangle: 9 * 24 - 24 = 192. Its third corner lies 16 floats further on.
    const qsizetype last = v.size() - 24;
    EXPECT_FLOAT_EQ(v[last], std::cos(9 * 0.6f));
    EXPECT_FLOAT_EQ(v[last + 16], std::cos(7 * 0.6f));
}

TEST_F(PlyFiles, DeclaredTypesAreHonoured)
{
    // x, y, z double, normals float, colours uchar: records stay in step.
    const QByteArray props = "property double x\nproperty double y\nproperty double z\n"
                             "property float nx\nproperty float ny\nproperty float nz\n"
                             "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    PlyBody b;
    // Each point lies on its own axis, so a mixed-up coordinate shows. y of the second corner is
    // v[8 + 1] and z of the third is v[16 + 2].
    const double pts[3][3] = {{10, 0, 0}, {0, 20, 0}, {0, 0, 30}};
    for (const auto& p : pts) {
        b.add(p[0]).add(p[1]).add(p[2]);
        // Far from unit length on purpose: (9, 9, 9) is about 15.6 long, so a normal copied from
        // the file would fail the check at the end.
        b.add(9.f).add(9.f).add(9.f);
        b.add<std::uint8_t>(1).add<std::uint8_t>(2).add<std::uint8_t>(3);
    }
    b.face({0, 1, 2});
    const scene::MeshData m = scene::readPlyMesh(write(ply(header("binary_little_endian", 3, 1, props), b)));
    ASSERT_EQ(m.parts.size(), 1);
    const auto& v = m.parts[0].vertices;
    ASSERT_EQ(v.size(), 24);
    EXPECT_FLOAT_EQ(v[0], 10.f);
    EXPECT_FLOAT_EQ(v[9], 20.f);
    EXPECT_FLOAT_EQ(v[18], 30.f);
    EXPECT_FLOAT_EQ(m.bboxMax[2], 30.f);
    EXPECT_EQ(m.origin[2], 0.0);
    // The file's normals are not used: the computed one is of unit length.
    EXPECT_NEAR(std::sqrt(v[3] * v[3] + v[4] * v[4] + v[5] * v[5]), 1.0, 1e-5);
}

TEST_F(PlyFiles, ProjectedCoordinatesKeepTheirCentimetresAroundAnOrigin)
{
    const QByteArray props = "property double x\nproperty double y\nproperty double z\n";
    PlyBody b;
    // Near 2500000 neighbouring floats are 0.25 apart, so steps of 3 cm would be lost if the
    // coordinates went straight into floats. Taking off the origin first leaves small numbers that
    // keep them.
    const double pts[3][3] = {{500000.00, 2500000.00, 10.00}, {500000.03, 2500000.03, 10.00}, {500000.00, 2500000.06, 10.03}};
    for (const auto& p : pts)
        b.add(p[0]).add(p[1]).add(p[2]);
    b.face({0, 1, 2});
    const scene::MeshData m = scene::readPlyMesh(write(ply(header("binary_little_endian", 3, 1, props), b)));
    ASSERT_EQ(m.parts.size(), 1);
    EXPECT_EQ(m.origin[0], 500000.0);
    EXPECT_EQ(m.origin[1], 2500000.0);
    EXPECT_EQ(m.origin[2], 10.0);
    const auto& v = m.parts[0].vertices;
    ASSERT_EQ(v.size(), 24);
    for (int i = 0; i < 3; ++i)
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(m.origin[a] + v[8 * i + a], pts[i][a], 1e-6) << i << " " << a;
    // The box is measured from the origin too: 2500000.06 becomes 0.06.
    EXPECT_NEAR(m.bboxMax[1], 0.06, 1e-6);
}

TEST_F(PlyFiles, BytesInMemoryReadAsTheFile)
{
    PlyBody b;
    b.vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).vertex(0, 1, 0);
    // The second face names vertex 9 of only four and gives nothing, so the quad's two triangles
    // make up the 6 * 8 values expected below.
    b.face({0, 1, 2, 3}).face({0, 2, 9});
    // A header line longer than a line read takes at once is read in pieces, as from the file.
    const QByteArray longComment = "comment " + QByteArray(5000, 'x') + "\n";
    for (const QByteArray& extra : {QByteArray(), longComment}) {
        const QByteArray bytes = ply(extra + header("binary_little_endian", 4, 2, kXyz), b);
        const scene::MeshData fromFile = scene::readPlyMesh(write(bytes));
        const scene::MeshData fromBytes = scene::readPlyMeshFromBytes(bytes);
        ASSERT_EQ(fromBytes.parts.size(), 1);
        ASSERT_EQ(fromFile.parts.size(), 1);
        EXPECT_EQ(fromBytes.parts[0].vertices, fromFile.parts[0].vertices);
        EXPECT_EQ(fromBytes.parts[0].vertices.size(), 6 * 8);
    }
    EXPECT_TRUE(scene::readPlyMeshFromBytes(QByteArrayView()).isEmpty());
}

TEST_F(PlyFiles, NonFiniteCoordinatesStayOutOfTheBox)
{
    PlyBody b;
    // Finite coordinates count even when another one of the same vertex does not: y = 3 comes from
    // the vertex with the NaN, z = 1 from the one with the infinity. Both triangles are still
    // kept.
    b.vertex(0, 0, 0).vertex(2, 0, 0).vertex(0, 3, NAN).vertex(INFINITY, 1, 1);
    b.face({0, 1, 2}).face({0, 1, 3});
    const scene::MeshData m = scene::readPlyMesh(write(ply(header("binary_little_endian", 4, 2, kXyz), b)));
    ASSERT_EQ(m.parts.size(), 1);
    ASSERT_EQ(m.parts[0].vertices.size(), 2 * 24);
    const float lo[3] = {0, 0, 0}, hi[3] = {2, 3, 1};
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(m.bboxMin[a], lo[a]) << a;
        EXPECT_EQ(m.bboxMax[a], hi[a]) << a;
    }
}

TEST_F(PlyFiles, TwentySevenByteRecords)
{
    const QByteArray props = kXyz + "property float nx\nproperty float ny\nproperty float nz\n"
                                    "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    PlyBody b;
    // Gives (0,0), (1,0) and (0,1): the two vertices with x = 0 are told apart by whether the body
    // already holds bytes. Records of 12 + 12 + 3 = 27 bytes put the second and third off a
    // four-byte boundary.
    for (float x : {0.f, 1.f, 0.f}) {
        b.vertex(x, x == 0.f && b.bytes.size() > 0 ? 1.f : 0.f, 0.f);
        b.add(0.f).add(0.f).add(0.f).add<std::uint8_t>(0).add<std::uint8_t>(0).add<std::uint8_t>(0);
    }
    b.face({0, 1, 2});
    const scene::MeshData m = scene::readPlyMesh(write(ply(header("binary_little_endian", 3, 1, props), b)));
    ASSERT_EQ(m.parts.size(), 1);
    EXPECT_FLOAT_EQ(m.parts[0].vertices[8], 1.f);
    EXPECT_FLOAT_EQ(m.parts[0].vertices[17], 1.f);
}

TEST_F(PlyFiles, OutOfRangeIndicesDropOnlyTheirTriangles)
{
    PlyBody b;
    b.vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).vertex(0, 1, 0);
    b.face({0, 1, 2, 4});     // triangle (0,2,4) is dropped, (0,1,2) kept
    b.face({0, 9, 7});
    const scene::MeshData m = scene::readPlyMesh(write(ply(header("binary_little_endian", 4, 2, kXyz), b)));
    ASSERT_EQ(m.parts.size(), 1);
    EXPECT_EQ(m.parts[0].vertices.size(), 24);

    PlyBody bad;
    bad.vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).face({3, 4, 5});
    const scene::MeshData none = scene::readPlyMesh(write(ply(header("binary_little_endian", 3, 1, kXyz), bad)));
    // The part is there even though no triangle survived. The box stays at zero while the vertices
    // reach x = 1, so it covers drawn corners and not unused vertices.
    ASSERT_EQ(none.parts.size(), 1);
    EXPECT_TRUE(none.parts[0].vertices.isEmpty());
    EXPECT_EQ(none.bboxMax[0], 0.f);
}

TEST_F(PlyFiles, FaceCountAndTornBlocksBoundTheWalk)
{
    PlyBody b;
    b.vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).vertex(0, 1, 0);
    b.face({0, 1, 2}).face({0, 2, 3}).face({0, 1, 3});
    // Header says two faces: the third is ignored.
    EXPECT_EQ(scene::readPlyMesh(write(ply(header("binary_little_endian", 4, 2, kXyz), b))).parts[0].vertices.size(), 48);
    // A torn last face: the triangles before the damage.
    PlyBody torn = b;
    // Leaves 10 of the last face's 13 bytes, so two whole triangles, 48 values, remain.
    torn.bytes.chop(3);
    EXPECT_EQ(scene::readPlyMesh(write(ply(header("binary_little_endian", 4, 3, kXyz), torn))).parts[0].vertices.size(), 48);
}

TEST_F(PlyFiles, VertexNormalsThatCancelOrVanishTakeTheFaceNormal)
{
    // The same triangle twice, once each way round: at every vertex the sums cancel to zero.
    // And a triangle with 1 mm sides, whose summed normal is below the unit rule's floor.
    PlyBody b;
    // The last triangle's sides of 0.001 give a cross product only about 1e-6 long, and it must
    // still come out as a unit normal.
    b.vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).vertex(5, 5, 0).vertex(5.001f, 5, 0).vertex(5, 5.001f, 0);
    b.face({0, 1, 2}).face({0, 2, 1}).face({3, 4, 5});
    const scene::MeshData m = scene::readPlyMesh(write(ply(header("binary_little_endian", 6, 3, kXyz), b)));
    ASSERT_EQ(m.parts.size(), 1);
    const auto& v = m.parts[0].vertices;
    ASSERT_EQ(v.size(), 9 * 8);
    // Each corner takes the normal of its own face, so the triangle listed as 0, 2, 1 points down
    // while the other two point up.
    const float nz[9] = {1, 1, 1, -1, -1, -1, 1, 1, 1};
    for (int k = 0; k < 9; ++k) {
        EXPECT_FLOAT_EQ(v[8 * k + 3], 0.f) << k;
        EXPECT_FLOAT_EQ(v[8 * k + 4], 0.f) << k;
        EXPECT_NEAR(v[8 * k + 5], nz[k], 1e-6) << k;
    }
}

TEST_F(PlyFiles, AreaWeightedNormalsLeanTowardsTheLargerFace)
{
    // Vertex 0 is shared by a large triangle facing +Z and a small one facing +X.
    PlyBody b;
    b.vertex(0, 0, 0).vertex(10, 0, 0).vertex(0, 10, 0).vertex(0, 0.1f, 0).vertex(0, 0, 0.1f);
    // The cross products are (0, 0, 100) and (0.01, 0, 0), so their sum leans to X by about
    // 0.0001. Without the weighting by area, x and z would both be about 0.71. The first corner in
    // the array is vertex 0, hence v[3] and v[5].
    b.face({0, 1, 2}).face({0, 3, 4});
    const scene::MeshData m = scene::readPlyMesh(write(ply(header("binary_little_endian", 5, 2, kXyz), b)));
    const auto& v = m.parts[0].vertices;
    ASSERT_EQ(v.size(), 48);
    EXPECT_GT(v[5], 0.99f);
    EXPECT_GT(v[3], 0.f);
    EXPECT_LT(v[3], 0.01f);
}

} // namespace
