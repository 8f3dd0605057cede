// The tileset reader on arbitrary bytes in memory: never crashes, and every tree it returns keeps its
// boxes non-negative.
#include "scene/tileset_loader.h"

#include <QByteArray>
#include <QDir>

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
    static const QDir folder(QDir::tempPath());
    if (const auto root = tiles::parseTilesetJson(
            QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), folder))
        check(*root);
    return 0;
}
