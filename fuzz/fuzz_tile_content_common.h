#pragma once
// Shared by the b3dm and pnts fuzz targets: decodes the input from memory, and traps on a mesh
// the view could not draw safely.
#include "scene/tile_content.h"

#include <cstddef>
#include <cstdint>

inline void fuzzTileContent(const char* fileName, const uint8_t* data, size_t size)
{
    const tiles::TileMesh mesh = tiles::decodeTileContent(
        QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), QString::fromLatin1(fileName));
    if (mesh.points.size() % 6 != 0)
        __builtin_trap();
    for (const tiles::TilePrimitive& p : mesh.primitives) {
        const qsizetype vertices = p.positions.size() / 3;
        if (p.positions.size() % 3 != 0 || p.indices.isEmpty())
            __builtin_trap();
        if (!p.uvs.isEmpty() && p.uvs.size() != 2 * vertices)
            __builtin_trap();
        for (quint32 i : p.indices)
            if (i >= vertices)
                __builtin_trap();
    }
}
