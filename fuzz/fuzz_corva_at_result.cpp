// The stand-in's reader of triangulation results (the XML export's input) on arbitrary bytes.
#include "at_result_file.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    corva::AtSolution s;
    if (corva::decodeAtBinary(std::string_view(reinterpret_cast<const char*>(data), size), s))
        (void)corva::encodeAtXml(s, true, "fuzz", "");
    return 0;
}
