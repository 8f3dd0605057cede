/*
 * Holds one process-wide text that each call replaces or copies out whole under the same mutex.
 */
#include "last_result.h"

#include <mutex>

namespace corva {
namespace {
std::mutex gMutex;
std::string gText = "{}";
} // namespace

void setLastResult(const std::string& json)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gText = json;
}

std::string lastResult()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gText;
}

} // namespace corva
