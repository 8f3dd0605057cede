#pragma once
// The test hooks of the stand-in, read from the environment on every call so that a test can
// change them between calls (the variables are listed in include/corva.h).

#include <optional>
#include <string>

namespace corva {

struct StageFault {
    std::string stage;
    int code = 0;
};

// "<stage>:<code>" with a decimal code; anything else is no fault.
std::optional<StageFault> parseStageFault(const char* text);

std::optional<int> injectedRunFailure(const std::string& stage); // CORVA_FAIL_STAGE
std::optional<int> injectedPackFailure(const std::string& stage); // CORVA_PACK_FAIL
enum class CrashKind { None, NullPointer, ThreadNullPointer, ThreadStackOverflow };
CrashKind crashRequested(const std::string& stage);               // CORVA_CRASH_STAGE
int runDurationMs();                                              // CORVA_RUN_MS, -1 when unset
bool badSizeRequested();                                          // CORVA_BAD_SIZE=1
bool textWithoutNul();                                            // CORVA_TEXT_NO_NUL=1
bool packTextNotJson();                                           // CORVA_TEXT_NOT_JSON=1

} // namespace corva
