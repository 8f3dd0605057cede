#pragma once
// The two-call text protocol shared by every text function of the library.

#include <cstdint>
#include <string>

namespace corva {

// Size query (no buffer, capacity 0): stores the bytes the fill call needs (the text and its
// NUL) behind length and returns 11037. Fill call: copies the text and, when it fits, a NUL;
// returns 11000, or 11008 without writing anything when the text itself does not fit.
// The hooks CORVA_TEXT_NO_NUL and CORVA_BAD_SIZE change this as include/corva.h says.
int replyText(const std::string& text, char* buffer, uint32_t capacity, int* length);

} // namespace corva
