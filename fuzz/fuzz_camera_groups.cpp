// The camera table of a packed "at" stage on arbitrary file contents (plain or scrambled).
#include "workflow/camera_groups.h"
#include "common/task_files.h"
#include "fuzz_input_file.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzInputFile(data, size, ".json");
    const QList<CameraGroupInfo> groups = cameraGroupsFromStage(readJsonFile(path).object());
    for (int i = 0; i < groups.size(); ++i)
        (void)cameraTabTitle(groups[i], i);
    return 0;
}
