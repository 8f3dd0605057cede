// The PLY reader on arbitrary bytes: no crash, no over-read, bounded memory.
#include "fuzz_input_file.h"

#include "scene/ply_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)readPlyMesh(fuzzInputFile(data, size, ".ply"));
    return 0;
}
