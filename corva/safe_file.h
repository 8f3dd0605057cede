#pragma once
// Files written whole or not at all: the bytes go to a temporary file beside the target, are
// flushed to disk, and replace the target by one rename.

#include <string>
#include <string_view>

namespace corva {

// Creates missing parent folders. False (and no target change) on any failure.
bool writeFileWhole(const std::string& path, std::string_view bytes);
bool makeFolders(const std::string& path);
// Reads only regular files: a FIFO or a device is refused at once instead of blocking or
// growing without end. False when the file is larger than `maxBytes`.
bool readFileWhole(const std::string& path, std::string& out, std::size_t maxBytes = 1u << 30);
// The first `maxBytes` bytes (or fewer) of a regular file.
bool readFilePrefix(const std::string& path, std::string& out, std::size_t maxBytes);
// A read-only descriptor of a regular file, opened without blocking; -1 for anything else.
int openRegularFile(const std::string& path);
bool fileExists(const std::string& path);

} // namespace corva
