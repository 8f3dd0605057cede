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

// `image` in RGBA8888 and each half-size mipmap after it (sizes rounded down, never below 1),
// down to 1 x 1; empty for a null image. Made on the thread pool, so the GPU only copies them.
QList<QImage> textureLevels(const QImage& image);
// Fills every primitive's textureLevels from its baseColor.
void prepareTextures(TileMesh& mesh);

// How much a frame uploads of the decoded tiles waiting for the GPU: the first tile always, more
// while the frame has sent less than the bytes and spent less than the time; the rest wait for
// the next frames, so a burst of finished loads never holds one frame up.
struct TileUploadBudget {
    static constexpr qint64 kBytesPerFrame = qint64(32) << 20;
    static constexpr double kMsPerFrame = 20;

    qint64 bytesPerFrame = kBytesPerFrame;
    double msPerFrame = kMsPerFrame;

    bool allowsAnother(int tilesSent, qint64 bytesSent, double msSpent) const
    {
        return tilesSent == 0 || (bytesSent < bytesPerFrame && msSpent < msPerFrame);
    }
};

} // namespace tiles
