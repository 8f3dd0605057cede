#pragma once
// Texts fetched from the processing library's text functions with their two-call protocol:
// a size query, then a call with a buffer of that size.

#include <cstdint>
#include <string>

namespace engine {

using LibraryTextFunction = int (*)(char* buffer, std::uint32_t capacity, int* length);

// The text of `fn`, without one trailing NUL; empty when the size query fails. `code`
// receives the library's result code. A negative size throws std::runtime_error.
std::string queryLibraryText(LibraryTextFunction fn, int& code);

// The library's description of the last run (its result code discarded).
std::string lastResultText();

// vorn_build_info and vorn_error_name as strings; a null answer reads as the empty text.
std::string libraryBuildInfo();
std::string libraryErrorName(int code);

} // namespace engine
