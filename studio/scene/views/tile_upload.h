#pragma once
// What the streaming view hands the GPU for one decoded primitive, decided without GL: the
// interleaved x, y, z, u, v vertices, or nothing when the primitive is not safe to draw.

#include "scene/tile_mesh.h"

#include <QList>

namespace tiles {

// True when the primitive has indices and every one names one of its vertices; the GPU would
// read past the vertex buffer otherwise.
bool primitiveFitsItsVertices(const TilePrimitive& primitive);

// Five floats per vertex; u, v are 0 unless the primitive holds as many texture pairs as vertices.
// Empty when the primitive is not drawable.
QList<float> interleavePrimitive(const TilePrimitive& primitive);

// The GPU bytes a tile counts for: its points, and for each drawable primitive its texture,
// vertices and indices (mipmaps not counted).
qint64 tileUploadBytes(const TileMesh& mesh);

} // namespace tiles
