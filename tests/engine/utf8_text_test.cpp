// The UTF-8 guard of arguments, library texts and file names.
#include <utf8_text.h>

#include <gtest/gtest.h>

namespace {

// Table-driven checks of engine::ensureUtf8, then of engine::utf8Arguments, which passes a whole
// argument list through the same conversion. A row pairs input bytes with the expected text and
// supplies the test's name. Input that already follows the UTF-8 byte pattern must come back
// unchanged, and other input is read as Windows-1252.
struct Utf8Case {
    const char* name;
    std::string in;
    std::string out;
};

// GoogleTest finds this overload through the argument's type, so a failure shows the row's name
// instead of raw bytes.
void PrintTo(const Utf8Case& c, std::ostream* os)
{
    *os << c.name;
}

class EnsureUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(EnsureUtf8, ConvertsOnlyWhatIsNotUtf8)
{
    EXPECT_EQ(engine::ensureUtf8(GetParam().in), GetParam().out);
}

// In LeadByteOutOfRange, F8 becomes ø, 88 becomes U+02C6 (bytes CB 86) and each 80 becomes €.
INSTANTIATE_TEST_SUITE_P(
    Table, EnsureUtf8,
    ::testing::Values(
        Utf8Case{"Empty", "", ""},
        Utf8Case{"Ascii", "/data/run 1/task.json", "/data/run 1/task.json"},
        Utf8Case{"ValidUtf8ByteForByte", "工程/é/\xF0\x9F\x93\xB7", "工程/é/\xF0\x9F\x93\xB7"},
        // Overlong forms and surrogates follow the byte pattern and pass as they are.
        Utf8Case{"OverlongAccepted", "\xC0\xAF", "\xC0\xAF"},
        Utf8Case{"SurrogateAccepted", "\xED\xA0\x80", "\xED\xA0\x80"},
        Utf8Case{"Latin1Letter", "caf\xE9", "café"},
        Utf8Case{"Cp1252Specials", "\x80 \x93q\x94 \x9F", "€ “q” Ÿ"},
        Utf8Case{"UndefinedCp1252BytesKeepTheirValue", "\x81\x8D", "\xC2\x81\xC2\x8D"},
        Utf8Case{"LoneContinuation", "a\x80", "a€"},
        Utf8Case{"TruncatedSequenceAtEnd", "\xC3", "Ã"},
        Utf8Case{"LeadByteOutOfRange", "\xF8\x88\x80\x80\x80", "ø\xCB\x86€€€"},
        // One bad byte converts the whole text, valid sequences included.
        Utf8Case{"WholeTextConverted", "\xC3\xA9\xFF", "Ã©ÿ"}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

TEST(Utf8Arguments, TakesArgvAsGivenThroughTheGuard)
{
    // Writable arrays, because argv holds char* and string literals are const.
    char a0[] = "/bin/vorn-engine";
    char a1[] = "run";
    char a2[] = "/tmp/\xE9t\xE9.json";
    char a3[] = "--stop-on-eof";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    EXPECT_EQ(engine::utf8Arguments(4, argv),
              (std::vector<std::string>{"/bin/vorn-engine", "run", "/tmp/été.json", "--stop-on-eof"}));
    // The count decides how much is read: argv still holds four strings here.
    EXPECT_TRUE(engine::utf8Arguments(0, argv).empty());
}

} // namespace
