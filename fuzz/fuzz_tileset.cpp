// The tileset reader on arbitrary bytes: never crashes, and every tree it returns keeps its
// boxes non-negative.
#include "scene/tileset_loader.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

namespace {

void check(const tiles::TileNode& node)
{
    for (float h : node.halfAxes)
        if (h < 0)
            __builtin_trap();
    if (node.state != tiles::TileState::Unloaded || !node.mesh.isEmpty())
        __builtin_trap();
    for (const auto& child : node.children)
        check(*child);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath("tileset.json");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    if (const auto root = tiles::loadTilesetFile(path))
        check(*root);
    return 0;
}
