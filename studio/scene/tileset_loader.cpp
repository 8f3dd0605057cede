/*
 * Turns tileset JSON into an owned tree of TileNode objects. Reading the bytes, checking the
 * document and walking the tiles are separate steps, each handing on to the next. The folder of
 * the JSON file travels down the recursion so that content names become cleaned absolute paths.
 * Each node settles its own refinement before its children are parsed, because they may inherit
 * it.
 */
#include "scene/tileset_loader.h"
#include "common/whole_file.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace tiles {

std::unique_ptr<TileNode> loadTilesetFile(const QString& path)
{
    QByteArray bytes;
    if (!readWholeFile(path, kTileFileMaxBytes, &bytes))
        return nullptr;
    return parseTilesetJson(bytes, QFileInfo(path).absoluteDir());
}

std::unique_ptr<TileNode> parseTilesetJson(const QByteArray& bytes, const QDir& folder)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return nullptr;
    const QJsonObject root = doc.object().value(QStringLiteral("root")).toObject();
    if (root.isEmpty())
        return nullptr;
    // The root has no parent to inherit from, so without "refine" it replaces.
    return parseTileNode(root, folder, false);
}

std::unique_ptr<TileNode> parseTileNode(const QJsonObject& tile, const QDir& folder, bool inheritedAdd)
{
    auto node = std::make_unique<TileNode>();
    node->geometricError = tile.value(QStringLiteral("geometricError")).toDouble(0);

    const QJsonArray box =
        tile.value(QStringLiteral("boundingVolume")).toObject().value(QStringLiteral("box")).toArray();
    const std::array<float, 6> extents = parseBoxVolume(box);
    for (int k = 0; k < 3; ++k) {
        node->centre[k] = extents[k];
        node->halfAxes[k] = extents[3 + k];
    }

    const QString refine = tile.value(QStringLiteral("refine")).toString();
    // A non-empty value that does not begin with ADD, in any case, means replacement.
    node->refineAdd = refine.isEmpty() ? inheritedAdd : refine.startsWith(QLatin1String("ADD"), Qt::CaseInsensitive);

    const QJsonObject content = tile.value(QStringLiteral("content")).toObject();
    QString name = content.value(QStringLiteral("uri")).toString();
    // Some tilesets name the content under "url"; "uri" wins when both are filled.
    if (name.isEmpty())
        name = content.value(QStringLiteral("url")).toString();
    if (!name.isEmpty()) {
        node->contentPath = QDir::cleanPath(folder.absoluteFilePath(name));
        node->nestedTileset = name.endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
    }

    const QJsonArray children = tile.value(QStringLiteral("children")).toArray();
    node->children.reserve(static_cast<std::size_t>(children.size()));
    // An entry that is not an object converts to an empty one and still becomes a node, with a
    // zero box and no content.
    for (const QJsonValue& child : children)
        node->children.push_back(parseTileNode(child.toObject(), folder, node->refineAdd));
    return node;
}

std::array<float, 6> parseBoxVolume(const QJsonArray& box)
{
    std::array<float, 6> out{};
    if (box.size() < 12)
        return out;
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<float>(box.at(k).toDouble(0));
    // A rotated box must still fit inside the extents, or culling would drop a tile that is on
    // screen: along each axis the box reaches as far as the three half-axis vectors together.
    for (int k = 0; k < 3; ++k) {
        double reach = 0;
        // Element 3 + 3 * v + k is component k of half-axis v. Half-axes (3, 4, 0), (-4, 3, 0) and
        // (0, 0, 5) give reaches 7, 7 and 5.
        for (int v = 0; v < 3; ++v)
            reach += std::fabs(box.at(3 + 3 * v + k).toDouble(0));
        out[3 + k] = static_cast<float>(reach);
    }
    return out;
}

} // namespace tiles
