#pragma once
// UTF-8 texts of the engine shell: every text that reaches an event line or a file name is
// UTF-8. Arguments come from argv as given; a text that is not valid UTF-8 is taken to be in
// the Windows-1252 code page (Latin-1 for the bytes that page leaves undefined) and converted.

#include <string>
#include <string_view>
#include <vector>

namespace engine {

// True when `text` follows the UTF-8 byte pattern: lead bytes announce 1 to 3 continuation
// bytes 0x80..0xBF. Overlong forms and surrogate code points are accepted.
bool isUtf8Pattern(std::string_view text);

// The text unchanged when it is valid UTF-8 (or empty), else converted from Windows-1252.
std::string ensureUtf8(std::string_view text);

// The command line as UTF-8 strings, element 0 the program's own path.
std::vector<std::string> utf8Arguments(int argc, char** argv);

} // namespace engine
