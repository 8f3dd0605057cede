#pragma once
// Reads a Wavefront OBJ mesh with the diffuse textures of its MTL files for display: one part
// per distinct texture, each a plain list of triangles (polygons become fans around their first
// corner). Bad indices read as zeros; nothing is rejected. Any failure to open gives an empty
// value. Numbers may be separated by any run of blanks or tabs; a line ending in a backslash
// goes on with the next. Non-finite coordinates are kept but stay out of the bounding box.

#include "scene/data_origin.h"
#include "scene/mesh_data.h"

#include <QByteArrayView>
#include <QDir>
#include <QHash>
#include <QString>

#include <string_view>
#include <vector>

namespace scene {

MeshData readObjMesh(const QString& path);
// The same from the file's bytes in memory; "mtllib" names are resolved against `folder`.
MeshData readObjMeshFromBytes(QByteArrayView bytes, const QDir& folder);

// Adds the textures named by "map_Kd" in an MTL file to `materials` (material name -> texture
// path, resolved against the OBJ's folder).
void parseMtlFile(const QDir& objFolder, QHash<QString, QString>& materials, const QString& mtlName);

struct ObjFaceCorner {
    Vec3f position{0.f, 0.f, 0.f};
    Vec3f normal{0.f, 0.f, 0.f};
    double u = 0.0;
    double v = 0.0;
    bool hasNormal = false;
};

struct ObjTexCoord {
    double u = 0.0;
    double v = 0.0;
};

// One face token "p", "p/t", "p//n" or "p/t/n"; positive indices count from 1, zero and negative
// ones back from the end of what was read so far.
ObjFaceCorner parseObjFaceVertex(const std::vector<Vec3f>& positions, const std::vector<ObjTexCoord>& texCoords,
                                 const std::vector<Vec3f>& normals, std::string_view token);

// Writes the triangle's three vertices (24 floats) to `out`; corners without a normal take the
// face normal. Grows `box` by the corners' finite coordinates.
void appendObjTriangle(FloatBox& box, const ObjFaceCorner& a, const ObjFaceCorner& b, const ObjFaceCorner& c,
                       float* out);

} // namespace scene

using scene::readObjMesh;
