// The XML triangulation reader and the XML scene pass on arbitrary bytes.
#include "fuzz_input_file.h"
#include "scene/at_result_xml.h"
#include "scene/at_scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const scene::AtResult result = scene::readAtResultXmlFromBytes(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), true);
    double u = 0, v = 0;
    const double X[3] = {1, 2, 3};
    for (qsizetype i = 0; i < result.photos.size(); ++i)
        (void)result.projectToPhoto(static_cast<int>(i), X, u, v);
    (void)scene::loadAtSceneXml(fuzzInputFile(data, size, ".xml"), 4); // the scene pass reads files only
    return 0;
}
