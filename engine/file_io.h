#pragma once
// Whole-file reads and writes of the engine shell. A file the user would miss is written to a
// temporary file beside it and renamed over it, so it is there whole or not at all.

#include <string>
#include <string_view>

namespace engine {

// Reads the whole file; false when it cannot be opened or read (a folder included).
bool readWholeFile(const std::string& path, std::string& out);

// Replaces `path` with `bytes`; false (and the old file untouched) when any step fails.
bool writeFileAtomically(const std::string& path, std::string_view bytes);

} // namespace engine
