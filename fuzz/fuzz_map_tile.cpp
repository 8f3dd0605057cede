// The map's tile decoder on arbitrary bytes: never crashes, and what it returns is never larger
// than a tile may be.
#include "scene/views/map_tiles.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QImage image = decodeMapTile(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!image.isNull() && (image.width() > kMapMaxTileSide || image.height() > kMapMaxTileSide))
        __builtin_trap();
    return 0;
}
