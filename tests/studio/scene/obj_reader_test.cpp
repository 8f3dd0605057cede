/*
 * Feeds small OBJ texts and two stored fixtures to the reader and checks the mesh that comes back:
 * its parts, their vertex floats, the box and the origin. ObjFiles gives a test its own folder;
 * write() puts OBJ text or a material library there and returns the path for readObjMesh. A part's
 * vertices are one flat run of 8 floats each: position at 0 to 2, normal at 3 to 5, texture
 * coordinates at 6 and 7. Three vertices in a row make a triangle, and corners are repeated rather
 * than shared. A material library has to be written before the OBJ that names it is read.
 */
#include "support/test_paths.h"

#include "scene/obj_reader.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder that goes
// away with it, and names such as a.mtl cannot carry over.
class ObjFiles : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& text)
    {
        const QString path = dir.filePath(name);
        // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function
        // returning QString does not allow.
        EXPECT_TRUE(testing_support::writeFile(path, text));
        return path;
    }
    QTemporaryDir dir;
};

// Copies the 8 floats of vertex i, counted from 0 in triangle order: with triangles only, corner k
// of face f is vertex 3 * f + k. There is no range check, so the caller must know that the part
// has more than i vertices.
std::vector<float> vertexAt(const scene::MeshPart& part, int i)
{
    return std::vector<float>(part.vertices.begin() + 8 * i, part.vertices.begin() + 8 * i + 8);
}

TEST_F(ObjFiles, PolygonsBecomeFansAroundTheFirstCorner)
{
    const QString path = write("fan.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv -1 1 0\nf 1 2 3 4 5\n");
    const scene::MeshData m = scene::readObjMesh(path);
    // Fatal, because the next lines index parts[0].
    ASSERT_EQ(m.parts.size(), 1);
    const auto& v = m.parts[0].vertices;
    // A face of 5 corners gives 5 - 2 = 3 triangles, each with 3 corners of 8 floats: 72 in all.
    ASSERT_EQ(v.size(), 3 * 3 * 8);
    // triangles (1,2,3), (1,3,4), (1,4,5): x of each corner
    const float xs[] = {0, 1, 1, 0, 1, 0, 0, 0, -1};
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(v[8 * i], xs[i]) << i;
    EXPECT_FLOAT_EQ(m.bboxMin[0], -1.f);
    EXPECT_FLOAT_EQ(m.bboxMax[1], 1.f);
    // Face normal of a counter-clockwise face in the XY plane is +Z.
    EXPECT_FLOAT_EQ(v[5], 1.f);
}

TEST_F(ObjFiles, IndexForms)
{
    const QString path = write("idx.obj",
                               "v 1 0 0\nv 0 1 0\nv 0 0 1\n"
                               "vt 0.25 0.75\nvn 0 0 -1\n"
                               "f -3 -2 -1\n"        // negative counts back: 1 2 3
                               "f 1//1 2//1 3//1\n"  // normals, no texture
                               "f 1/1 2/1 0\n");     // index 0 reads as zeros
    const scene::MeshData m = scene::readObjMesh(path);
    ASSERT_EQ(m.parts.size(), 1);
    const scene::MeshPart& p = m.parts[0];
    // Three faces of three corners: vertices 0 to 2 belong to the first, 3 to 5 to the second, 6
    // to 8 to the third.
    ASSERT_EQ(p.vertices.size(), 9 * 8);
    EXPECT_EQ(vertexAt(p, 0), vertexAt(p, 0)); // sanity
    // Of three positions, -3 is the first, v 1 0 0. The third corner's -1 is v 0 0 1, whose z is
    // float 8 * 2 + 2 = 18.
    EXPECT_FLOAT_EQ(p.vertices[0], 1.f);
    EXPECT_FLOAT_EQ(p.vertices[8 * 2 + 2], 1.f);
    // p//n: u 0, v 1, the file's normal
    const auto c = vertexAt(p, 3);
    EXPECT_FLOAT_EQ(c[5], -1.f);
    EXPECT_FLOAT_EQ(c[6], 0.f);
    EXPECT_FLOAT_EQ(c[7], 1.f);
    // p/t: u kept, v flipped; index 0 gives the origin, which enters the box
    const auto d = vertexAt(p, 6);
    EXPECT_FLOAT_EQ(d[6], 0.25f);
    // Stored as 1 - 0.75 = 0.25; that it equals u is due to the numbers chosen.
    EXPECT_FLOAT_EQ(d[7], 0.25f);
    // An index of 0 does not drop the corner or its face: the corner stays, as vertex 8 of 9.
    const auto z = vertexAt(p, 8);
    EXPECT_FLOAT_EQ(z[0], 0.f);
    EXPECT_FLOAT_EQ(z[1], 0.f);
    EXPECT_FLOAT_EQ(z[2], 0.f);
    EXPECT_FLOAT_EQ(m.bboxMin[0], 0.f);
}

TEST_F(ObjFiles, RunsOfBlanksAndTabsSeparateNumbers)
{
    // Several separators in a row must count as one; an empty field read as a number would push 2
    // and 3 out of their places.
    const QString path = write("ws.obj", "v 1  2 3\nv\t4\t5\t6\nv 7 8 9 \r\nf 1  2\t3\n");
    const scene::MeshData m = scene::readObjMesh(path);
    ASSERT_EQ(m.parts.size(), 1);
    const auto& v = m.parts[0].vertices;
    ASSERT_EQ(v.size(), 24);
    EXPECT_FLOAT_EQ(v[0], 1.f);
    EXPECT_FLOAT_EQ(v[1], 2.f);
    EXPECT_FLOAT_EQ(v[2], 3.f);
    EXPECT_FLOAT_EQ(v[8], 4.f);
    EXPECT_FLOAT_EQ(v[10], 6.f);
    // Float 18 is the z of the third vertex, the number that a blank and a carriage return follow.
    EXPECT_FLOAT_EQ(v[18], 9.f);
}

TEST_F(ObjFiles, MixedNormalsKeepTheirOwnAndTakeTheFaceNormal)
{
    const QString path = write("n.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 1 0 0\nf 1//1 2 3\n");
    const scene::MeshData m = scene::readObjMesh(path);
    ASSERT_EQ(m.parts.size(), 1);
    const auto& v = m.parts[0].vertices;
    EXPECT_FLOAT_EQ(v[3], 1.f);
    EXPECT_FLOAT_EQ(v[5], 0.f);
    // Corners 2 and 3 name no normal, so they get the +Z of their counter-clockwise face; floats
    // 13 and 21 are the z of their normals.
    EXPECT_FLOAT_EQ(v[8 + 5], 1.f);
    EXPECT_FLOAT_EQ(v[16 + 5], 1.f);
}

// Every vertex normal can be lit: unit length, finite.
void expectLitNormals(const scene::MeshPart& part)
{
    for (qsizetype i = 0; i + 8 <= part.vertices.size(); i += 8) {
        const float* n = part.vertices.constData() + i + 3;
        // Summed in double, so that float rounding in the squares adds nothing to the error being
        // measured.
        const double len = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
        // This also catches broken normals: a NaN component makes len NaN, and EXPECT_NEAR fails
        // on NaN.
        EXPECT_NEAR(len, 1.0, 1e-5) << "vertex " << i / 8 << ": " << n[0] << " " << n[1] << " " << n[2];
    }
}

TEST_F(ObjFiles, NormalsThatCannotBeLitAreReplacedByTheFaceNormal)
{
    struct Case {
        const char* name;
        const char* text;
        // The second case lists its corners clockwise: (0,1,0) x (1,0,0) = (0,0,-1), hence -1
        // there.
        float nz; // the normal every corner ends with: +Z or -Z from the winding
    } cases[] = {
        {"indices past the normals", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//4 2//5 3//9\n", 1.f},
        {"no normal list at all", "v 0 0 0\nv 0 1 0\nv 1 0 0\nf 1//1 2//2 3//3\n", -1.f},
        {"zero and broken normals", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 0\nvn nan 0 1\nvn x y z\nf 1//1 2//2 3//3\n", 1.f},
        // Sides of 1 mm: the cross product is below the unit rule's floor.
        {"a small face without normals", "v 0 0 0\nv 0.001 0 0\nv 0 0.001 0\nf 1 2 3\n", 1.f},
    };
    for (const Case& c : cases) {
        const scene::MeshData m = scene::readObjMesh(write("bad.obj", c.text));
        ASSERT_EQ(m.parts.size(), 1) << c.name;
        expectLitNormals(m.parts[0]);
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(m.parts[0].vertices[8 * k + 5], c.nz) << c.name << " corner " << k;
    }
    // A face without area has no normal of its own: it gets +Z, never zero.
    const scene::MeshData flat = scene::readObjMesh(write("flat.obj", "v 1 1 1\nf 1 1 1\nf 1//7 1//7 1//7\n"));
    // Both faces repeat one point, so their sides and cross product are zero; the second also
    // names a normal the file does not have.
    ASSERT_EQ(flat.parts.size(), 1);
    expectLitNormals(flat.parts[0]);
    EXPECT_FLOAT_EQ(flat.parts[0].vertices[5], 1.f);
    // Usable normals of the file stay as they are, unit or not.
    const scene::MeshData kept = scene::readObjMesh(write("kept.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 2 0\nf 1//1 2//1 3//1\n"));
    ASSERT_EQ(kept.parts.size(), 1);
    EXPECT_FLOAT_EQ(kept.parts[0].vertices[4], 2.f);
}

TEST_F(ObjFiles, PartsByTexture)
{
    write("a.mtl",
          "newmtl red\nmap_Kd tex/shared.png\n"
          "newmtl blue\nmap_Kd tex/shared.png\n"
          "newmtl plain\nKd 1 1 1\n");
    const QString path = write("t.obj",
                               "mtllib a.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                               "usemtl red\nf 1 2 3\n"
                               "usemtl blue\nf 1 2 3\n"
                               "usemtl nowhere\nf 1 2 3\n"
                               "usemtl plain\nf 1 2 3\n");
    const scene::MeshData m = scene::readObjMesh(path);
    // Parts go by texture, not by material: red and blue share one image and make one part, while
    // an undefined material and one without map_Kd share the untextured part.
    ASSERT_EQ(m.parts.size(), 2);
    int textured = -1;
    // The test does not rely on the order of the two parts; it looks for the one with a texture,
    // and 1 - textured is then the other.
    for (int i = 0; i < 2; ++i)
        if (!m.parts[i].texturePath.isEmpty())
            textured = i;
    ASSERT_GE(textured, 0);
    EXPECT_EQ(m.parts[textured].texturePath, QDir(dir.path()).filePath("tex/shared.png"));
    EXPECT_EQ(m.parts[textured].vertices.size(), 2 * 24);
    EXPECT_EQ(m.parts[1 - textured].vertices.size(), 2 * 24);
}

TEST_F(ObjFiles, NothingToDrawGivesTheEmptyValue)
{
    // A face of two corners makes no triangle. The box stays zero too, although the file has
    // points at 5 5 5 and 1 2 3.
    const scene::MeshData noFaces = scene::readObjMesh(write("nf.obj", "# only points\nv 5 5 5\nv 1 2 3\nf 1 2\n"));
    EXPECT_TRUE(noFaces.isEmpty());
    EXPECT_EQ(noFaces.bboxMin[0], 0.f);
    EXPECT_EQ(noFaces.bboxMax[2], 0.f);
    EXPECT_TRUE(scene::readObjMesh(dir.filePath("missing.obj")).isEmpty());
    EXPECT_TRUE(scene::readObjMesh(write("empty.obj", "")).isEmpty());
}

TEST_F(ObjFiles, ProjectedCoordinatesKeepTheirCentimetresAroundAnOrigin)
{
    // Near 2500000 neighbouring floats are 0.25 apart, so 0.03 and 0.06 would vanish if stored
    // directly. They survive only as offsets from an origin held in double.
    const QString path = write("utm.obj",
                               "v 500000.00 2500000.00 10.00\n"
                               "v 500000.03 2500000.03 10.00\n"
                               "v 500000.00 2500000.06 10.03\n"
                               "f 1 2 3\n");
    const scene::MeshData m = scene::readObjMesh(path);
    ASSERT_EQ(m.parts.size(), 1);
    EXPECT_EQ(m.origin[0], 500000.0);
    EXPECT_EQ(m.origin[1], 2500000.0);
    EXPECT_EQ(m.origin[2], 10.0);
    const auto& v = m.parts[0].vertices;
    ASSERT_EQ(v.size(), 24);
    const double expected[3][3] = {{0, 0, 0}, {0.03, 0.03, 0}, {0, 0.06, 0.03}};
    for (int i = 0; i < 3; ++i)
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(v[8 * i + a], expected[i][a], 1e-6) << i << " " << a;
    // The box is relative to the origin as well: 0.06, not 2500000.06.
    EXPECT_NEAR(m.bboxMax[1], 0.06, 1e-6);
    // Data near zero keeps a zero origin.
    const scene::MeshData near = scene::readObjMesh(write("near.obj", "v 65536 0 0\nv 0 -65536 0\nv 0 0 1\nf 1 2 3\n"));
    // 65536 still counts as near zero, with either sign, so positions stay as the file has them.
    EXPECT_EQ(near.origin[0], 0.0);
    EXPECT_EQ(near.origin[1], 0.0);
    EXPECT_FLOAT_EQ(near.parts[0].vertices[0], 65536.f);
}

TEST_F(ObjFiles, BytesInMemoryReadAsTheFile)
{
    write("m.mtl", "newmtl stone\nmap_Kd stone.png\n");
    const QByteArray text = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.5\nf 1/1 2/1 3/1\nusemtl stone\nf 3 2 1\n";
    const scene::MeshData fromFile = scene::readObjMesh(write("m.obj", text));
    // Bytes have no path of their own; the folder passed here is where m.mtl and the texture path
    // are looked up.
    const scene::MeshData fromBytes = scene::readObjMeshFromBytes(text, QDir(dir.path()));
    // The first face comes before usemtl and has no texture, the second uses stone, hence two
    // parts.
    ASSERT_EQ(fromBytes.parts.size(), 2);
    ASSERT_EQ(fromFile.parts.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(fromBytes.parts[i].vertices, fromFile.parts[i].vertices);
        EXPECT_EQ(fromBytes.parts[i].texturePath, fromFile.parts[i].texturePath);
    }
    EXPECT_EQ(fromBytes.parts[1].texturePath, QDir(dir.path()).filePath("stone.png"));
    EXPECT_TRUE(scene::readObjMeshFromBytes(QByteArrayView(), QDir(dir.path())).isEmpty());
}

TEST(ObjFixtures, ALineEndingInABackslashGoesOnWithTheNext)
{
    const scene::MeshData m = scene::readObjMesh(testing_support::testDataPath("mesh/continued_lines.obj"));
    ASSERT_EQ(m.parts.size(), 1);
    const auto& v = m.parts[0].vertices;
    // The continued face keeps all four corners (two triangles), the plain one gives a third.
    ASSERT_EQ(v.size(), 3 * 24);
    // The continued vertex has its z, not a zero read from the backslash.
    const float xyz[9][3] = {{0, 0, 0}, {1, 0, 0.5f}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0},
                             {0, 1, 0}, {0, 0, 0},    {1, 1, 0}, {0, 1, 0}};
    // Rows 0 to 5 are the four-cornered face as a fan, rows 6 to 8 the plain triangle. Exact
    // comparison works because 0, 0.5 and 1 have exact float values.
    for (int i = 0; i < 9; ++i)
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(v[8 * i + a], xyz[i][a]) << i << " " << a;
}

TEST(ObjFixtures, NonFiniteCoordinatesStayOutOfTheBox)
{
    const scene::MeshData m = scene::readObjMesh(testing_support::testDataPath("mesh/non_finite.obj"));
    ASSERT_EQ(m.parts.size(), 1);
    const auto& v = m.parts[0].vertices;
    ASSERT_EQ(v.size(), 2 * 24);
    // Float 18 is the z of the third corner, and float 40 below is the x of the sixth.
    EXPECT_TRUE(std::isnan(v[8 * 2 + 2])); // kept as read
    EXPECT_TRUE(std::isinf(v[8 * 5]));
    const float lo[3] = {0, 0, 0}, hi[3] = {2, 3, 1};
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(m.bboxMin[a], lo[a]) << a;
        EXPECT_EQ(m.bboxMax[a], hi[a]) << a;
    }
    EXPECT_EQ(m.origin[0], 0.0);
}

TEST(NormalizeVec3, UnitRule)
{
    using scene::Vec3f;
    // A length within a small tolerance of 1 returns the vector unchanged, not divided again. The
    // parentheses around the expected value keep its commas from splitting the macro's arguments.
    EXPECT_EQ(scene::normalizeVec3(Vec3f{0.f, 0.f, 1.000005f}), (Vec3f{0.f, 0.f, 1.000005f}));
    // Too short to have a dependable direction: the result is the zero vector, which callers have
    // to expect.
    EXPECT_EQ(scene::normalizeVec3(Vec3f{0.f, 0.f, 1e-6f}), (Vec3f{0.f, 0.f, 0.f}));
    const Vec3f n = scene::normalizeVec3(Vec3f{3.f, 0.f, 4.f});
    EXPECT_FLOAT_EQ(n[0], 0.6f);
    EXPECT_FLOAT_EQ(n[2], 0.8f);
    // The squares, about 1e61, exceed the float range, so the length must be worked out without
    // overflowing; it is 5e30, and 3e30 / 5e30 = 0.6.
    const Vec3f big = scene::normalizeVec3(Vec3f{3e30f, 0.f, 4e30f});
    EXPECT_FLOAT_EQ(big[0], 0.6f);
}

} // namespace
