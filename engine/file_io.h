#pragma once
// Whole-file reads and writes of the engine shell. A file the user would miss is written to a
// temporary file beside it and renamed over it, so it is there whole or not at all.

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// Task and spec files are small; anything near this size is not one.
inline constexpr std::size_t kMaxTaskFileBytes = std::size_t(256) << 20;

enum class ReadResult { Ok, NotOpened, TooLarge };

// Reads the whole of a regular file of at most `maxBytes` bytes. A folder, FIFO, socket or
// device is NotOpened, without waiting for it.
ReadResult readWholeFile(const std::string& path, std::string& out, std::size_t maxBytes = kMaxTaskFileBytes);

// The event text for a task or spec file that could not be read: `what` is "task" or "spec".
std::string unreadableFileText(const char* what, const std::string& path, ReadResult result);

// Replaces `path` with `bytes`; false (and the old file untouched) when any step fails.
bool writeFileAtomically(const std::string& path, std::string_view bytes);

} // namespace engine
