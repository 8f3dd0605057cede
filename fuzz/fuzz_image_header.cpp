// The header check of the photograph import on arbitrary file contents, under a photograph's name.
#include "workflow/image_folder_walk.h"
#include "fuzz_input_file.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzInputFile(data, size, ".JPG");
    const ImageFileCheck check = checkImageFiles({path});
    (void)skippedFilesLog(check.skipped);
    return 0;
}
