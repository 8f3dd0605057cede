// The stand-in's photograph reader (JPEG frame header, EXIF through libexif, XMP properties)
// on arbitrary bytes.
#include "photo_metadata.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)corva::readPhotoMetadataFromBytes(bytes);
    (void)corva::xmpNumber(bytes, "RelativeAltitude");
    return 0;
}
