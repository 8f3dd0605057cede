#pragma once
// Decodes one 3D Tiles content file for the streaming view: a b3dm (binary glTF 2.0 behind its
// header) into triangle primitives, or a pnts into coloured points. Every size, offset and
// JSON index read from the file is checked, with offsets summed in 64 bits against the real
// byte count, so a bad file gives an empty mesh and never a read past its end. Inside a b3dm a
// primitive that cannot be read, or whose indices or texture coordinates do not fit its
// vertices, is dropped alone. Pure functions, safe on any thread.

#include "scene/tile_mesh.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace tiles {

// The two halves of a binary glTF model that accessors read from.
struct GltfDocument {
    QJsonObject json;
    QByteArray bin;
};

constexpr int kGltfFloat = 5126;
constexpr int kGltfUnsignedInt = 5125;
constexpr int kGltfUnsignedShort = 5123;

// ".pnts" (any case) goes to readPnts, everything else to readB3dm.
TileMesh loadTileContent(const QString& path);
TileMesh readB3dm(const QString& path);
TileMesh readPnts(const QString& path);
// The same from a content file's bytes in memory; `name` (the file name) picks the format.
TileMesh decodeTileContent(QByteArrayView bytes, const QString& name);
TileMesh decodeB3dm(QByteArrayView bytes);
TileMesh decodePnts(QByteArrayView bytes);

// On success sets the first element's address inside `doc.bin`, the stride in bytes and the
// element count, and returns true; otherwise returns false and leaves the outputs alone.
bool findGltfAccessor(const GltfDocument& doc, int accessor, int componentType, int components,
                      const unsigned char** address, int* stride, int* count);

// count x components floats; empty on failure.
QList<float> readFloatAccessor(const GltfDocument& doc, int accessor, int components);
// Unsigned 32- or 16-bit indices widened to 32 bits; empty on failure or any other type.
QList<quint32> readIndexAccessor(const GltfDocument& doc, int accessor);
// The material's base-colour image stored in a buffer view; null on failure.
QImage readBaseColorTexture(const GltfDocument& doc, int material);

} // namespace tiles
