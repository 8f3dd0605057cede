/*
 * Leaves text that already fits the UTF-8 pattern alone and re-encodes anything else byte by byte.
 * The choice covers the whole text: one stray byte makes ensureUtf8 convert every byte, including
 * sequences that were well formed.
 */
#include "utf8_text.h"

#include <cstdint>

namespace engine {

namespace {

// Windows-1252 at 0x80..0x9F; the five bytes the code page leaves undefined keep their own
// value, as the system's conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Handles code points up to 0xFFFF, enough for the table and for single bytes. 0x20AC takes the
// last branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

bool isUtf8Pattern(std::string_view text)
{
    // Counts the continuation bytes still owed; a text that ends in mid-sequence leaves it above
    // zero and fails.
    int pending = 0;
    for (const char c : text) {
        const auto b = static_cast<std::uint8_t>(c);
        if (pending > 0) {
            if (b < 0x80 || b > 0xBF)
                return false;
            --pending;
        } else if (b < 0x80) {
            continue;
        } else if (b >= 0xC0 && b <= 0xDF) {
            pending = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            pending = 2;
        } else if (b >= 0xF0 && b <= 0xF7) {
            pending = 3;
        } else {
            return false;
        }
    }
    return pending == 0;
}

std::string ensureUtf8(std::string_view text)
{
    if (text.empty() || isUtf8Pattern(text))
        return std::string(text);
    std::string out;
    // Only a first guess: table entries from 0x800 up take three bytes, and the string then grows.
    out.reserve(text.size() * 2);
    for (const char c : text) {
        // Bytes from 0xA0 up equal their code points, so 0xE9 becomes C3 A9.
        const auto b = static_cast<std::uint8_t>(c);
        if (b >= 0x80 && b <= 0x9F)
            appendUtf8(out, kCp1252High[b - 0x80]);
        else
            appendUtf8(out, b);
    }
    return out;
}

std::vector<std::string> utf8Arguments(int argc, char** argv)
{
    std::vector<std::string> args;
    if (argc <= 0 || !argv)
        return args;
    args.reserve(static_cast<std::size_t>(argc));
    // A null entry becomes an empty string, which keeps later indexes in step with argv.
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i] ? ensureUtf8(argv[i]) : std::string());
    return args;
}

} // namespace engine
