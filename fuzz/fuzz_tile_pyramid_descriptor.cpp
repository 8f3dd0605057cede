// The pyramid descriptor reader on arbitrary bytes: never crashes, and a descriptor it calls
// valid has a level range the tile arithmetic can number.
#include "scene/views/map_tiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    {
        QFile f(dir.filePath("2d_tile.json"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const TilePyramidDescriptor d = readTilePyramidDescriptor(dir.path());
    if (d.valid && (d.levelMin < 0 || d.levelMax > kMapMaxPyramidLevel || d.levelMax < d.levelMin))
        __builtin_trap();
    return 0;
}
