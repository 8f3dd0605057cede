#pragma once
// The commands that only ask the library for information: "version", "gpu-info" and
// "system-info", each answered with one event line.

#include <string>

namespace engine {

// One "version" event; returns 11000.
int versionCommand();

// One "gpu-info" or "system-info" event (`command` is the word) with the library's code, its
// name and the library's text as JSON, or as a string when it is not JSON. Returns the code.
int libraryInfoCommand(const std::string& command);

} // namespace engine
