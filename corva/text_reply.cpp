/*
 * Hands a text to a C caller in two calls, a size query and a copy.
 */
#include "text_reply.h"

#include "fault_hooks.h"
#include "result_codes.h"

#include <climits>
#include <cstring>

namespace corva {

int replyText(const std::string& text, char* buffer, uint32_t capacity, int* length)
{
    if (!length)
        return kInvalidArgument;
    // INT_MAX itself is refused too, so adding 1 for the NUL cannot overflow.
    if (text.size() >= static_cast<std::size_t>(INT_MAX))
        return kBufferTooSmall;
    const bool withNul = !textWithoutNul();
    const int needed = static_cast<int>(text.size()) + (withNul ? 1 : 0);
    if (!buffer || capacity == 0) {
        *length = badSizeRequested() ? needed - 1 : needed;
        return kSizeAnswer;
    }
    // For a 5-byte text, capacity 5 passes and gets no NUL, capacity 6 gets one, and length is 5
    // both times.
    if (capacity < text.size()) {
        *length = needed;
        return kBufferTooSmall;
    }
    std::memcpy(buffer, text.data(), text.size());
    if (withNul && capacity > text.size())
        buffer[text.size()] = '\0';
    *length = static_cast<int>(text.size());
    return kOk;
}

} // namespace corva
