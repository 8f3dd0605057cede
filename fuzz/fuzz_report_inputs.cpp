// The quality report's input readers and the sections built from them on arbitrary bytes, as
// the stage task file, the quality file "gcpreport.json" and the run history: nothing may
// crash or read out of bounds, whatever a foreign project's files hold.
#include "fuzz_input_file.h"

#include "report/report_gnss.h"
#include "report/report_inputs.h"
#include "report/report_times.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzInputFile(data, size, ".json");
    const CameraMeta meta = readCameraMeta(path);
    const QJsonObject quality = readJsonObjectFile(path);
    const QHash<QString, ImagePosResidual> residuals = readImagePosResiduals(quality, meta);
    (void)residuals;
    (void)gnssAndGcpSectionsHtml(quality, meta);
    (void)runHistoryTableHtml(readJsonArrayFile(path));
    return 0;
}
