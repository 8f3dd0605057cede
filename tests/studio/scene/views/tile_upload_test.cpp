// What the streaming view hands the GPU for a decoded primitive: nothing when an index runs
// past the vertices, zero texture coordinates unless there are two per vertex, and the byte
// count the eviction budget adds up.
#include "scene/views/tile_upload.h"

#include <gtest/gtest.h>

using tiles::TilePrimitive;

namespace {

// The valid baseline that the tests alter one field at a time: three vertices of three floats, one
// texture pair per vertex and one index triple. It has no baseColor, so it adds no texture bytes.
TilePrimitive triangle()
{
    TilePrimitive p;
    p.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    p.uvs = {0, 0, 1, 0, 0, 1};
    p.indices = {0, 1, 2};
    return p;
}

TEST(TileUpload, IndexAtOrPastTheVertexCountIsNotDrawn)
{
    struct Case {
        const char* name;
        // With three vertices, 2 is the largest index that fits and 3 is the first that doesn't.
        // 4000000000 is above the signed 32-bit maximum, so a check made after conversion to int
        // would see a negative number and let it through.
        QList<quint32> indices;
        bool drawn;
    } cases[] = {
        {"all below 3", {0, 1, 2, 2, 1, 0}, true},
        {"index equal to the count", {0, 1, 3}, false},
        {"index far past", {0, 1, 4000000000u}, false},
        {"no indices", {}, false},
    };
    for (const Case& c : cases) {
        TilePrimitive p = triangle();
        p.indices = c.indices;
        EXPECT_EQ(tiles::primitiveFitsItsVertices(p), c.drawn) << c.name;
        // The two functions must agree: a primitive that fails the check gives an empty buffer,
        // not a partly filled one.
        EXPECT_EQ(tiles::interleavePrimitive(p).isEmpty(), !c.drawn) << c.name;
    }
    TilePrimitive noVertices = triangle();
    // Two floats make zero whole vertices, so even index 0 is out of range.
    noVertices.positions = {0, 0};  // fewer than one whole vertex
    EXPECT_TRUE(tiles::interleavePrimitive(noVertices).isEmpty());
}

TEST(TileUpload, TextureCoordinatesOnlyWhenThereIsAPairPerVertex)
{
    const QList<float> withUv = tiles::interleavePrimitive(triangle());
    // Five floats per vertex, position then texture pair: the second vertex reads 1, 0, 0 and then
    // 1, 0.
    EXPECT_EQ(withUv, (QList<float>{0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}));
    TilePrimitive shortUv = triangle();
    // Three floats where three vertices need six. The complete first pair is not used either:
    // every vertex gets zeros.
    shortUv.uvs = {0.5f, 0.5f, 0.25f};
    const QList<float> zeros = tiles::interleavePrimitive(shortUv);
    ASSERT_EQ(zeros.size(), 15);
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(zeros[5 * v + 3], 0.f);
        EXPECT_EQ(zeros[5 * v + 4], 0.f);
    }
}

TEST(TileUpload, BytesCountPointsTexturesVerticesAndIndicesOfDrawablePrimitives)
{
    tiles::TileMesh mesh;
    mesh.points = {0, 0, 0, 1, 1, 1, 2, 2, 2, 1, 1, 1};
    TilePrimitive textured = triangle();
    textured.baseColor = QImage(8, 4, QImage::Format_RGBA8888);
    mesh.primitives = {textured, triangle()};
    TilePrimitive broken = triangle();
    broken.indices = {0, 1, 9};
    mesh.primitives.append(broken);
    // Points take 12 * 4 = 48 bytes. The textured triangle takes 128 for its 8 by 4 image plus 72
    // for 15 vertex floats and 3 indices, the plain one 72, and the broken one nothing: 320 in
    // all.
    EXPECT_EQ(tiles::tileUploadBytes(mesh), 12 * 4 + (8 * 4 * 4 + (15 + 3) * 4) + (15 + 3) * 4);
}

} // namespace

TEST(TileUpload, TextureLevelsHalveDownToOnePixelInTheGpusFormat)
{
    struct Case {
        // Each side is halved and rounded down but never falls below 1: 5 by 3 gives 2 by 1, then
        // 1 by 1.
        QSize size;
        QList<QSize> levels;
    } cases[] = {
        {{4, 4}, {{4, 4}, {2, 2}, {1, 1}}},
        {{8, 2}, {{8, 2}, {4, 1}, {2, 1}, {1, 1}}},
        {{5, 3}, {{5, 3}, {2, 1}, {1, 1}}},
        {{1, 1}, {{1, 1}}},
    };
    for (const Case& c : cases) {
        // The source is deliberately not RGBA8888, so the format check below proves a conversion.
        QImage image(c.size, QImage::Format_RGB32);
        image.fill(qRgb(200, 40, 10));
        const QList<QImage> levels = tiles::textureLevels(image);
        ASSERT_EQ(levels.size(), c.levels.size()) << c.size.width() << "x" << c.size.height();
        for (qsizetype i = 0; i < levels.size(); ++i) {
            EXPECT_EQ(levels[i].size(), c.levels[i]);
            EXPECT_EQ(levels[i].format(), QImage::Format_RGBA8888);
            EXPECT_EQ(levels[i].pixel(0, 0), qRgb(200, 40, 10)) << "a flat colour stays flat";
        }
    }
    EXPECT_TRUE(tiles::textureLevels(QImage()).isEmpty());

    tiles::TileMesh mesh;
    mesh.primitives = {triangle(), triangle()};
    mesh.primitives[0].baseColor = QImage(2, 2, QImage::Format_RGB32);
    tiles::prepareTextures(mesh);
    EXPECT_EQ(mesh.primitives[0].textureLevels.size(), 2);
    EXPECT_TRUE(mesh.primitives[1].textureLevels.isEmpty());
}
