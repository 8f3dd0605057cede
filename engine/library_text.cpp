#include "library_text.h"

#include "engine_constants.h"

#include <corva.h>

#include <stdexcept>

namespace engine {

std::string queryLibraryText(LibraryTextFunction fn, int& code)
{
    int length = 0;
    const int r = fn(nullptr, 0, &length);
    if (r != kResultOk && r != kResultSizeAnswer) {
        code = r;
        return {};
    }
    if (length < 0)
        throw std::runtime_error("negative text size from the processing library");
    // The buffer keeps the size of the first answer: whatever the second call claims, only
    // these bytes are ours to read.
    std::string buffer(static_cast<std::size_t>(length), '\0');
    int written = 0;
    code = fn(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &written);
    if (!buffer.empty() && buffer.back() == '\0')
        buffer.pop_back();
    return buffer;
}

std::string lastResultText()
{
    int code = 0;
    return queryLibraryText(vorn_get_last_result, code);
}

std::string libraryBuildInfo()
{
    const char* text = vorn_build_info();
    return text ? std::string(text) : std::string();
}

std::string libraryErrorName(int code)
{
    const char* text = vorn_error_name(code);
    return text ? std::string(text) : std::string();
}

} // namespace engine
