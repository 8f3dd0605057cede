// The pack summaries on arbitrary packed texts: never a crash, an over-read or an unbounded
// line, whatever the library (or a damaged photograph behind it) hands over.
#include <pack_summaries.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& line : engine::cameraFocalLines(text))
        if (line.size() > 255 && line.rfind("Warning: ", 0) != 0)
            std::abort();
    for (const auto& line : engine::gnssAccuracyLines(text))
        if (line.size() > 511)
            std::abort();
    return 0;
}
