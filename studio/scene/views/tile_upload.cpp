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

qint64 tileUploadBytes(const TileMesh& mesh)
{
    qint64 bytes = qint64(mesh.points.size() - mesh.points.size() % 6) * 4;
    for (const TilePrimitive& p : mesh.primitives)
        if (primitiveFitsItsVertices(p))
            bytes += p.baseColor.sizeInBytes() + (5 * qint64(p.positions.size() / 3) + p.indices.size()) * 4;
    return bytes;
}

} // namespace tiles
