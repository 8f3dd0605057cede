// The OBJ reader on arbitrary bytes: no crash, no over-read, bounded memory.
#include "fuzz_input_file.h"

#include "scene/obj_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)readObjMesh(fuzzInputFile(data, size, ".obj"));
    return 0;
}
