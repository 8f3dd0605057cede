#pragma once
// The decoded content of one 3D Tiles tile, ready for upload: triangle sets of a mesh tile or
// the points of a point tile. Both lists empty means the content is unusable.
//
// Every primitive the readers hand on is safe to draw as it stands: its indices are all below
// its vertex count, and its texture coordinates are either absent or two per vertex.

#include <QImage>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace tiles {

struct TilePrimitive {
    QList<float> positions;   // x, y, z per vertex, as stored (no node transform)
    QList<float> uvs;         // u, v per vertex from the first texture coordinate set, or empty
    QList<quint32> indices;   // three per triangle
    QImage baseColor;         // null: untextured
};

struct TileMesh {
    QList<TilePrimitive> primitives;  // b3dm: in the order of the model's meshes and primitives
    QList<float> points;              // pnts: x, y, z, r, g, b per point, colours in 0..1
    QString error;                    // why the content is unusable, for the user; empty otherwise

    bool isEmpty() const { return primitives.isEmpty() && points.isEmpty(); }
};

} // namespace tiles
