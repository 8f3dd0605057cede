#pragma once
// Reads a binary little-endian PLY mesh for display: one untextured part of triangles with
// area-weighted vertex normals. The first three vertex properties are the position; faces are
// fans of at most eight corners from the face element's index list. Properties are read with
// the types the header declares. Any failure (not binary little-endian, no vertices or faces,
// counts the file cannot hold, a short vertex block) gives an empty value.

#include "scene/mesh_data.h"

#include <QByteArrayView>
#include <QString>

namespace scene {

MeshData readPlyMesh(const QString& path);
// The same from the file's bytes in memory. The faces are read in pieces of at least
// `minPieceFaces` on up to `threads` threads of the global pool (0: as many as it has) counting
// the caller; the result does not depend on the split.
constexpr qint64 kPlyMinPieceFaces = 16384;
MeshData readPlyMeshFromBytes(QByteArrayView bytes, int threads = 0, qint64 minPieceFaces = kPlyMinPieceFaces);

} // namespace scene

