#pragma once
// Display data of a mesh: drawable parts of plain triangles, one part per texture, each vertex
// eight floats (x, y, z, nx, ny, nz, u, v), and the bounding box of every vertex appended.

#include <QList>
#include <QString>

#include <array>

namespace scene {

struct MeshPart {
    QList<float> vertices;   // 8 floats a vertex, three vertices a triangle
    QString texturePath;     // empty: untextured
};

struct MeshData {
    QList<MeshPart> parts;
    float bboxMin[3] = {0.f, 0.f, 0.f};
    float bboxMax[3] = {0.f, 0.f, 0.f};
    // Positions and boxes are float offsets from this point, so that projected coordinates
    // (eastings and northings of 1e5 to 1e7 m) keep their detail; zero for data near zero.
    double origin[3] = {0.0, 0.0, 0.0};
    // Why a reader gave nothing (a short text for the user); empty when it read the file.
    QString error;

    bool isEmpty() const { return parts.isEmpty(); }
};

// The empty mesh a reader gives up with, saying why.
inline MeshData failedMesh(const QString& reason)
{
    MeshData mesh;
    mesh.error = reason;
    return mesh;
}

using Vec3f = std::array<float, 3>;

// Unit length; unchanged within 1e-5 of unit length, zero at length 1e-5 or less.
Vec3f normalizeVec3(const Vec3f& v);

} // namespace scene

