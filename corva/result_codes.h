#pragma once
// The result codes the stand-in answers with, and their names.

namespace corva {

enum ResultCode : int {
    kOk = 11000,
    kStopped = 11001,
    kInvalidArgument = 11002,
    kTaskNotJson = 11003,
    kUnknownTask = 11004,
    kNoUsablePhoto = 11005,
    kInputMissing = 11006,
    kWriteFailed = 11007,
    kBufferTooSmall = 11008,
    kSizeAnswer = 11037,
};

// A name for any code; static text, safe from any thread.
const char* resultName(int code);

} // namespace corva
