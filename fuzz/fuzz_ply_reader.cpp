// The PLY reader on arbitrary bytes in memory: no crash, no over-read, bounded memory.
#include "scene/ply_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)scene::readPlyMeshFromBytes(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    return 0;
}
