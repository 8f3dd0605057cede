#pragma once
// Reads a Wavefront OBJ mesh with the diffuse textures of its MTL files for display: one part
// per distinct texture, each a plain list of triangles (polygons become fans around their first
// corner). Bad indices read as zeros; nothing is rejected. Any failure to open gives an empty
// value. Numbers may be separated by any run of blanks or tabs; a line ending in a backslash
// goes on with the next. Non-finite coordinates are kept but stay out of the bounding box.

#include "scene/mesh_data.h"

#include <QByteArrayView>
#include <QDir>
#include <QHash>
#include <QString>

namespace scene {

MeshData readObjMesh(const QString& path);
// The same from the file's bytes in memory; "mtllib" names are resolved against `folder`. The
// text is read in pieces split at line ends, on up to `threads` threads of the global pool
// (0: as many as it has) counting the caller, each piece at least `minPieceBytes` long; the
// result does not depend on the split.
constexpr qsizetype kObjMinPieceBytes = qsizetype(4) << 20;
MeshData readObjMeshFromBytes(QByteArrayView bytes, const QDir& folder, int threads = 0,
                              qsizetype minPieceBytes = kObjMinPieceBytes);

// Adds the textures named by "map_Kd" in an MTL file to `materials` (material name -> texture
// path, resolved against the OBJ's folder).
void parseMtlFile(const QDir& objFolder, QHash<QString, QString>& materials, const QString& mtlName);

} // namespace scene

