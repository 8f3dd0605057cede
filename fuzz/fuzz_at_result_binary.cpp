// The binary triangulation reader on arbitrary bytes, with every section asked for and a small
// preview budget so that the thinning runs too.
#include "fuzz_input_file.h"
#include "scene/at_result_binary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzInputFile(data, size, ".bin");
    AtResult result;
    QList<float> preview;
    (void)readAtResultBinary(path, true, true, 3, result, &preview);
    AtResult sceneOnly;
    QList<float> scenePreview;
    (void)readAtResultBinary(path, false, true, 2, sceneOnly, &scenePreview, false);
    return 0;
}
