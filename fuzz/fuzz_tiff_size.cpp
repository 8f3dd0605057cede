// The orthophoto TIFF size reader on arbitrary bytes, and the whole georeference reading with the
// same bytes standing in for the world file and the projection text as well.
#include "scene/ortho_georef.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath("input.tif");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    int width = 0, height = 0;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (readTiffSizeFromBytes(bytes, &width, &height) && (width <= 0 || height <= 0))
        __builtin_trap();
    int fileWidth = 0, fileHeight = 0;
    if (readTiffSize(path, &fileWidth, &fileHeight) != readTiffSizeFromBytes(bytes, &width, &height)
        || fileWidth != width || fileHeight != height)
        __builtin_trap();
    (void)readOrthoGeoref(path, path, path);
    return 0;
}
