/*
 * Turns a decoded tile's meshes into the data the GPU takes and counts its size, with no GL calls.
 * primitiveFitsItsVertices is the shared gate: interleavePrimitive and tileUploadBytes both ask
 * it, so a primitive left out of the upload is left out of the byte count too. prepareTextures
 * runs separately, storing the mipmap chain in the mesh itself.
 */
#include "scene/views/tile_upload.h"

#include <algorithm>

namespace tiles {

bool primitiveFitsItsVertices(const TilePrimitive& primitive)
{
    const qsizetype vertices = primitive.positions.size() / 3;
    if (primitive.indices.isEmpty() || vertices <= 0)
        return false;
    return std::all_of(primitive.indices.cbegin(), primitive.indices.cend(),
                       [vertices](quint32 i) { return qsizetype(i) < vertices; });
}

QList<float> interleavePrimitive(const TilePrimitive& primitive)
{
    if (!primitiveFitsItsVertices(primitive))
        return {};
    const qsizetype n = primitive.positions.size() / 3;
    const bool withUv = primitive.uvs.size() / 2 == n;
    QList<float> out(5 * n);
    for (qsizetype i = 0; i < n; ++i) {
        float* v = out.data() + 5 * i;
        v[0] = primitive.positions[3 * i];
        v[1] = primitive.positions[3 * i + 1];
        v[2] = primitive.positions[3 * i + 2];
        v[3] = withUv ? primitive.uvs[2 * i] : 0.f;
        v[4] = withUv ? primitive.uvs[2 * i + 1] : 0.f;
    }
    return out;
}

// A trailing part of a six-float point is cut off: 14 floats count as 12, or 48 bytes. An
// untextured triangle with 3 vertices and 3 indices counts (5 * 3 + 3) * 4 = 72.
qint64 tileUploadBytes(const TileMesh& mesh)
{
    qint64 bytes = qint64(mesh.points.size() - mesh.points.size() % 6) * 4;
    for (const TilePrimitive& p : mesh.primitives)
        if (primitiveFitsItsVertices(p))
            bytes += p.baseColor.sizeInBytes() + (5 * qint64(p.positions.size() / 3) + p.indices.size()) * 4;
    return bytes;
}

QList<QImage> textureLevels(const QImage& image)
{
    QList<QImage> levels;
    if (image.isNull())
        return levels;
    levels.append(image.convertToFormat(QImage::Format_RGBA8888));
    // Each level is scaled from the one before: 5 x 3 gives 2 x 1, then 1 x 1.
    while (levels.last().width() > 1 || levels.last().height() > 1) {
        const QImage& last = levels.last();
        levels.append(last.scaled(std::max(last.width() / 2, 1), std::max(last.height() / 2, 1), Qt::IgnoreAspectRatio,
                                  Qt::SmoothTransformation));
    }
    return levels;
}

void prepareTextures(TileMesh& mesh)
{
    for (TilePrimitive& p : mesh.primitives)
        if (!p.baseColor.isNull() && p.textureLevels.isEmpty())
            p.textureLevels = textureLevels(p.baseColor);
}

} // namespace tiles
