// The LAS reader on arbitrary bytes: no crash, no over-read, bounded memory.
#include "fuzz_input_file.h"

#include "scene/las_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)readLasPoints(fuzzInputFile(data, size, ".las"), 1000);
    return 0;
}
