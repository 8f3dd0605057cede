#pragma once
// JSON parsing for every text the engine shell reads (task specs, task files, the library's
// texts): nlohmann-json with a nesting limit, because writing a value back out and the
// summaries walk it recursively and a hostile file must not exhaust the stack.

#include <nlohmann/json.hpp>

#include <string_view>

namespace engine {

inline constexpr int kMaxJsonDepth = 512;

// Parses `text`; throws nlohmann::json::exception or std::runtime_error when it is not JSON
// or nests deeper than kMaxJsonDepth.
nlohmann::json parseJson(std::string_view text);

} // namespace engine
