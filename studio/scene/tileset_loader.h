#pragma once
// Reads a "tileset.json" file into a tree of tiles. Only what refinement and culling need is
// read: the box, the geometric error, "refine", the content name and the children. Content
// files are not opened here. Any failure of the file itself (not opened, invalid JSON, a top
// level that is not an object, a missing or empty "root") gives null; inside the tree a
// missing or malformed key takes its default. Safe on any thread.

#include "scene/tile_node.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <array>
#include <memory>

namespace tiles {

std::unique_ptr<TileNode> loadTilesetFile(const QString& path);
// The same from the file's bytes in memory; content names are resolved against `folder`.
std::unique_ptr<TileNode> parseTilesetJson(const QByteArray& bytes, const QDir& folder);

// One tile and its whole subtree; content names are resolved against `folder`. A tile without
// "refine" refines like its parent (`inheritedAdd`). Never null.
std::unique_ptr<TileNode> parseTileNode(const QJsonObject& tile, const QDir& folder, bool inheritedAdd);

// A "box" (centre, then three half-axis vectors) as centre x, y, z and half-lengths x, y, z of
// an axis-aligned box that contains it; all zero unless the array holds 12 elements or more.
std::array<float, 6> parseBoxVolume(const QJsonArray& box);

} // namespace tiles
