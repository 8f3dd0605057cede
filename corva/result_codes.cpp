/*
 * Turns a result code into a short English name for messages, through one switch over the enum.
 */
#include "result_codes.h"

namespace corva {

const char* resultName(int code)
{
    switch (code) {
    case kOk: return "ok";
    case kStopped: return "stopped";
    case kInvalidArgument: return "invalid argument";
    case kTaskNotJson: return "task text is not JSON";
    case kUnknownTask: return "unknown task";
    case kNoUsablePhoto: return "no usable photograph";
    case kInputMissing: return "input file missing or unreadable";
    case kWriteFailed: return "cannot write output file";
    case kBufferTooSmall: return "buffer too small";
    case kSizeAnswer: return "size answer";
    // Any value outside the enum, such as 0, ends here, so the result is never null.
    default: return "unknown error";
    }
}

} // namespace corva
