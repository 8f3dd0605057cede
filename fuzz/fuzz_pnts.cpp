// The pnts reader on arbitrary bytes.
#include "fuzz_tile_content_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzTileContent("tile.pnts", data, size);
    return 0;
}
