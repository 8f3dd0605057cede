// The stage-file image metadata readers on arbitrary bytes (plain or scrambled task text).
#include "fuzz_input_file.h"
#include "scene/image_meta_index.h"
#include "scene/pos_sigma.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzInputFile(data, size, ".json");
    const ImageMetaIndex index = readImageMetaIndex(path);
    for (const ImageMetaCamera& camera : index.cameras) {
        (void)index.findCamera(camera.id);
        for (const QString& image : camera.images)
            (void)readPosSigma(path, image);
    }
    (void)readPosSigma(path, QStringLiteral("/a/IMG_0001.JPG")).rtkFlagLabel();
    return 0;
}
