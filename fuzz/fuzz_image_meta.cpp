// The stage-file image metadata readers on arbitrary bytes (plain or scrambled task text).
#include "fuzz_input_file.h"
#include "scene/image_meta_index.h"
#include "scene/pos_sigma.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzInputFile(data, size, ".json");
    const scene::ImageMetaIndex index = scene::readImageMetaIndex(path);
    for (const scene::ImageMetaCamera& camera : index.cameras) {
        (void)index.findCamera(camera.id);
        for (const QString& image : camera.images)
            (void)scene::readPosSigma(path, image);
    }
    (void)scene::readPosSigma(path, QStringLiteral("/a/IMG_0001.JPG")).rtkFlagLabel();
    return 0;
}
