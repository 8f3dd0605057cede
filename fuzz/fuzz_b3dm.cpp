// The b3dm reader (header, binary glTF chunks, accessors, texture) on arbitrary bytes.
#include "fuzz_tile_content_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzTileContent("tile.b3dm", data, size);
    return 0;
}
