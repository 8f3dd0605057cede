// The binary triangulation reader on arbitrary bytes in memory, with every section asked for and
// a small preview budget so that the thinning runs too.
#include "scene/at_result_binary.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    scene::AtResult result;
    QList<float> preview;
    (void)readAtResultBinaryFromBytes(bytes, true, true, 3, result, &preview);
    scene::AtResult sceneOnly;
    QList<float> scenePreview;
    (void)readAtResultBinaryFromBytes(bytes, false, true, 2, sceneOnly, &scenePreview, false);
    return 0;
}
