// The control-point readers on arbitrary file contents: the text import with a few column
// mappings, the first-lines preview, the project store "gcp.json" and the image keys of a stage
// task file (plain or scrambled).
#include "scene/gcp_set.h"
#include "scene/image_key_map.h"
#include "scene/text_fields.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath("points.txt");

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    if (file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
        return 0;
    file.close();

    GcpSet set;
    (void)set.importText(path, {0, 1, 2, 3, 0});
    (void)set.importText(path, {3, 0, 5, 1, 2}); // merges into what the first import took
    (void)set.importText(path, {0, -1, 2, 3, 0});
    for (const QString& line : readFirstLines(path, 16))
        (void)splitFieldsLine(line);
    GcpSet stored;
    (void)stored.load(path);
    (void)readImageKeyMap(path);
    return 0;
}
