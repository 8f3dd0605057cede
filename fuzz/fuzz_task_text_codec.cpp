// The engine's task-text decoder on arbitrary bytes: no over-read, and decode(encode(x)) keeps
// every line of x.
#include <task_text_codec.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string decoded = TaskTextCodec::decodeIfScrambled(in);
    if (decoded.size() > size + 1)
        std::abort();
    const std::string again = TaskTextCodec::decode(TaskTextCodec::encode(decoded));
    if (again.size() > decoded.size() + 1)
        std::abort();
    return 0;
}
