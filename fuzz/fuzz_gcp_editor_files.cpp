// The control-point editor's own readers on arbitrary contents: "pos.json", the photograph
// position cache "image_gps.json", and the column guess over the first lines of a text.
#include "fuzz_input_file.h"

#include "gcp/gcp_column_guess.h"
#include "gcp/gcp_image_geo.h"
#include "scene/text_fields.h"

#include <QFileInfo>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzInputFile(data, size, ".json");
    int epsg = 0;
    const PosTable pos = readPosJson(path, epsg);
    const QString folder = QFileInfo(path).absolutePath();
    const QStringList photos = {folder + "/a.jpg", folder + "/B.JPG", QString()};
    // The cache is read and, for photographs it lacks, rewritten: work on a copy.
    const QString cache = folder + "/image_gps.json";
    QFile::remove(cache);
    QFile::copy(path, cache);
    TmParams tm;
    tm.ok = true;
    tm.lon0 = 114;
    tm.falseEasting = 500000;
    (void)loadImageGeo(photos, cache, pos, true, epsg == 4326, tm, nullptr);
    (void)guessGcpColumns(readFirstLines(path, 8));
    return 0;
}
