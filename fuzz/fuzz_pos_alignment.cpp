// The POS text reader on arbitrary file contents: the column count and the matching with a few
// column choices, per-line accuracies on and off, against photographs with equal names in two
// folders.
#include "fuzz_input_file.h"
#include "workflow/pos_alignment.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QStringList images = {"/survey/north/TS_0001.JPG", "/survey/south/TS_0001.JPG",
                                       "/survey/north/TS_0002.jpg", "/survey/.JPG"};
    const QString path = fuzzInputFile(data, size, ".pos");
    (void)posColumnCount(path);
    PosColumns plain;
    PosColumns sigma;
    sigma.skipRows = 1;
    sigma.sigmaEast = 4;
    sigma.sigmaNorth = 5;
    sigma.sigmaHeight = 6;
    PosColumns shuffled{0, 3, 0, 2, 1, 6, 5, 4};
    for (const PosColumns& c : {plain, sigma, shuffled}) {
        const PosAlignment a = alignPosFile(path, images, c);
        (void)posSummaryText(a, c.sigmaInUse());
        const double defaults[3] = {0.03, 0.03, 0.05};
        (void)posStoreObject(a.entries, 4326, defaults, path);
    }
    return 0;
}
