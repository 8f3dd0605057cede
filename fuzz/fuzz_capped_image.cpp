// The image view's picture reader on arbitrary bytes, with a small cap so that every TIFF larger
// than 64 px goes through the band reader.
#include "scene/views/capped_image_reader.h"

#include "fuzz_input_file.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzInputFile(data, size, ".tif");
    const CappedImage read = readCappedImage(path, 64);
    if (!read.image.isNull() && read.scale != 1.0 && (read.image.width() > 64 || read.image.height() > 64))
        __builtin_trap();
    return 0;
}
