// A task spec or task file as the engine shell reads it: decoded when scrambled, parsed with
// the nesting limit, and written back in the stage files' 2-space form, which must read back
// to the same value after scrambling and decoding.
#include <json_text.h>
#include <task_text_codec.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    nlohmann::json value;
    try {
        value = engine::parseJson(TaskTextCodec::decodeIfScrambled(raw));
    } catch (const std::exception&) {
        return 0;
    }
    std::string written;
    try {
        written = TaskTextCodec::encode(value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict));
    } catch (const nlohmann::json::exception&) {
        return 0; // invalid UTF-8 is refused, never written
    }
    // Compared as text: a number beyond double range reads as infinity and is written as null.
    if (engine::parseJson(TaskTextCodec::decodeIfScrambled(written)).dump() != value.dump())
        std::abort();
    return 0;
}
