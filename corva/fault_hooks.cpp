/*
 * Answers whether environment variables ask for a failure code, a crash, a run time or a malformed
 * reply. The two failure hooks share stageFault, which lets parseStageFault split the text and
 * then wants the exact stage name. The switches share flagSet and count only when set to 1.
 * Nothing is triggered here: the caller has to act on the answer.
 */
#include "fault_hooks.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corva {
namespace {

bool flagSet(const char* name)
{
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

std::optional<int> stageFault(const char* variable, const std::string& stage)
{
    const auto fault = parseStageFault(std::getenv(variable));
    if (fault && fault->stage == stage)
        return fault->code;
    return std::nullopt;
}

} // namespace

std::optional<StageFault> parseStageFault(const char* text)
{
    if (!text)
        return std::nullopt;
    // Splitting at the last colon lets a stage name contain colons itself: "a:b:-3" is stage "a:b"
    // with code -3.
    const char* colon = std::strrchr(text, ':');
    if (!colon || colon == text || colon[1] == '\0')
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long code = std::strtol(colon + 1, &end, 10);
    // errno catches what overflows long; the two bounds catch what fits a 64-bit long but not an
    // int.
    if (errno != 0 || *end != '\0' || code < -2147483647L - 1 || code > 2147483647L)
        return std::nullopt;
    return StageFault{std::string(text, colon), static_cast<int>(code)};
}

std::optional<int> injectedRunFailure(const std::string& stage) { return stageFault("CORVA_FAIL_STAGE", stage); }
std::optional<int> injectedPackFailure(const std::string& stage) { return stageFault("CORVA_PACK_FAIL", stage); }

CrashKind crashRequested(const std::string& stage)
{
    const char* v = std::getenv("CORVA_CRASH_STAGE");
    if (!v)
        return CrashKind::None;
    const std::string value(v);
    if (value == stage)
        return CrashKind::NullPointer;
    if (value == stage + ":thread")
        return CrashKind::ThreadNullPointer;
    if (value == stage + ":thread-stack")
        return CrashKind::ThreadStackOverflow;
    return CrashKind::None;
}

int runDurationMs()
{
    const char* v = std::getenv("CORVA_RUN_MS");
    if (!v || !*v)
        return -1;
    char* end = nullptr;
    errno = 0;
    const long ms = std::strtol(v, &end, 10);
    // Zero is a valid duration, so -1 is what marks none.
    if (errno != 0 || *end != '\0' || ms < 0)
        return -1;
    return ms > 3600000L ? 3600000 : static_cast<int>(ms);
}

bool badSizeRequested() { return flagSet("CORVA_BAD_SIZE"); }
bool textWithoutNul() { return flagSet("CORVA_TEXT_NO_NUL"); }
bool packTextNotJson() { return flagSet("CORVA_TEXT_NOT_JSON"); }

} // namespace corva
