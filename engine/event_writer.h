#pragma once
// The engine shell's event lines: one compact JSON object a line on standard output, keys in
// byte order, non-ASCII as UTF-8 (bad bytes become U+FFFD), each line written and flushed
// whole under one process-wide lock, whatever thread calls.

#include <nlohmann/json.hpp>

#include <string>

namespace engine {

// The line's text without its line feed.
std::string serializeEvent(const nlohmann::json& event);

// Writes the event as one line. Does nothing once the stream is closed.
void emitEvent(const nlohmann::json& event);

// Writes the event as the stream's last line and closes it: lines that other threads emit
// afterwards are dropped, so nothing can follow it or be cut off when the process ends.
void emitLastEvent(const nlohmann::json& event);

// Closes the stream without a last line (a line being written is finished first).
void closeEvents();

} // namespace engine
