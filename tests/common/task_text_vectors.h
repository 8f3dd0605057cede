#pragma once
// Fixed scrambled-text vectors. Both the engine's plain C++ codec and the studio's byte-array
// helpers must give exactly these bytes.

#include <string_view>

struct TaskTextVector {
    const char* name;
    std::string_view plain;
    std::string_view scrambled;   // encode(plain)
    std::string_view roundTrip;   // decode(encode(plain))
};

inline constexpr TaskTextVector kTaskTextVectors[] = {
    {"empty", "", "", ""},
    {"braces", "{}", "wy\n", "{}\n"},
    {"period wraps at seven", "abcdefgh", "]^_]^_`d\n", "abcdefgh\n"},
    {"final lf kept single", "{}\n", "wy\n", "{}\n"},
    {"crlf lines", "{\r\n}\r\n", "w\ny\n", "{\n}\n"},
    {"two lfs give an empty line", "ab\n\nab", "]^\n\n]^\n", "ab\n\nab\n"},
    {"positions restart per line", "abcd\nabcd", "]^_]\n]^_]\n", "abcd\nabcd\n"},
    {"cr inside a line is shifted", "a\rb", std::string_view("]\x09^\n", 4), "a\rb\n"},
    {"lone cr line", "\r", "", ""},
    {"cr then lf only", "\r\n", "\n", "\n"},
    {"utf8 bytes shift", "\xE4\xB8\xAD", "\xE0\xB4\xA9\n", "\xE4\xB8\xAD\n"},
    {"tab", "\t", std::string_view("\x05\n", 2), "\t\n"},
};
