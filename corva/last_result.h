#pragma once
// The record of the last run, kept for vorn_get_last_result; guarded for use from any thread.

#include <string>

namespace corva {

void setLastResult(const std::string& json);
// "{}" before the first run.
std::string lastResult();

} // namespace corva
