#pragma once
// Files written whole or not at all: the bytes go to a temporary file beside the target, are
// flushed to disk, and replace the target by one rename.

#include <string>
#include <string_view>

namespace corva {

// Creates missing parent folders. False (and no target change) on any failure.
bool writeFileWhole(const std::string& path, std::string_view bytes);
bool makeFolders(const std::string& path);
bool readFileWhole(const std::string& path, std::string& out, std::size_t maxBytes = 1u << 30);
bool fileExists(const std::string& path);

} // namespace corva
