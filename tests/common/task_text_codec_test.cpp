/*
 * Exercises the plain C++ codec against the fixed vectors, with generated bytes at each position
 * of its period, and with chosen texts that show how plain input is told from scrambled. The
 * vector cases form one parameterised suite that takes its instance names from the table. The last
 * test pins the mapping from stage id to file name. Everything runs in memory, without touching
 * the disk.
 */
#include "common/task_text_vectors.h"

#include <task_text_codec.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

class CodecVectors : public ::testing::TestWithParam<TaskTextVector> {};

TEST_P(CodecVectors, EncodeGivesTheFixedBytes)
{
    const auto& v = GetParam();
    EXPECT_EQ(TaskTextCodec::encode(v.plain), std::string(v.scrambled)) << v.name;
}

TEST_P(CodecVectors, DecodeOfEncodeGivesThePlainTextWithoutLineEndCrs)
{
    const auto& v = GetParam();
    EXPECT_EQ(TaskTextCodec::decode(TaskTextCodec::encode(v.plain)), std::string(v.roundTrip)) << v.name;
}

INSTANTIATE_TEST_SUITE_P(Table, CodecVectors, ::testing::ValuesIn(kTaskTextVectors),
                         [](const ::testing::TestParamInfo<TaskTextVector>& info) {
                             std::string name = info.param.name;
                             // GoogleTest allows only letters, digits and underscores in instance
                             // names, so "crlf lines" becomes "crlf_lines". Vector names must stay
                             // distinct after this replacement.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(TaskTextCodec, JsonBytesNeverShiftOntoLineBreaks)
{
    // Every byte JSON can hold inside a line, at every position class of the period.
    for (unsigned pos = 0; pos < TaskTextCodec::kPeriod; ++pos) {
        for (int b = 0; b < 256; ++b) {
            if (b != '\t' && b < 0x20)
                continue;
            // The shift depends on the position in the line, so a prefix of pos letters puts the
            // byte under test at index pos.
            std::string line(pos, 'a');
            line.push_back(static_cast<char>(b));
            const std::string enc = TaskTextCodec::encode(line);
            ASSERT_EQ(enc.size(), line.size() + 1);
            const unsigned char shifted = static_cast<unsigned char>(enc[pos]);
            EXPECT_NE(shifted, 0x0A) << "byte " << b << " at " << pos;
            EXPECT_NE(shifted, 0x0D) << "byte " << b << " at " << pos;
        }
    }
    // A CR inside a line must survive too.
    for (unsigned pos = 0; pos < TaskTextCodec::kPeriod; ++pos) {
        std::string line(pos, 'a');
        // The z keeps the CR away from the line end, where encoding would drop it.
        line += "\rz";
        EXPECT_EQ(TaskTextCodec::decode(TaskTextCodec::encode(line)), line + "\n");
    }
}

TEST(TaskTextCodec, ScrambledJsonIsNeverTakenForPlain)
{
    // Some texts shift onto blanks: in "\r\r\r{}" the three CRs become tabs, which the plain test
    // skips, so the decision falls on the shifted brace.
    const char* docs[] = {"{\"a\": 1}", "[1, 2]", "\"}x\"", "\r\r\r{}", " {\"k\": [\"v\"]}", "\t[]",
                          "\xEF\xBB\xBF{}", "\r\r\r\r\r[]", "\"][\"", "12", "true"};
    for (const char* d : docs) {
        const std::string enc = TaskTextCodec::encode(d);
        EXPECT_FALSE(TaskTextCodec::isPlainText(enc)) << d;
        EXPECT_EQ(TaskTextCodec::decodeIfScrambled(enc), TaskTextCodec::decode(enc));
    }
}

TEST(TaskTextCodec, RecognitionOfPlainText)
{
    // Text is plain when an opening brace or bracket follows an optional whole BOM and blanks.
    // Everything else here is handed to the decoder, even "x{}", which was never encoded.
    struct Case {
        std::string_view text;
        bool plain;
    } cases[] = {
        {"{}", true},
        {"[1]", true},
        {" \t\r\n{", true},
        {"\xEF\xBB\xBF  {}", true},
        {"\xEF\xBB\xBF", false},
        {"", false},
        {"   ", false},
        {"x{}", false},
        {"\xEF\xBB", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TaskTextCodec::isPlainText(c.text), c.plain) << c.text;
        if (c.plain)
            EXPECT_EQ(TaskTextCodec::decodeIfScrambled(c.text), std::string(c.text));
        else
            EXPECT_EQ(TaskTextCodec::decodeIfScrambled(c.text), TaskTextCodec::decode(c.text));
    }
}

TEST(TaskTextCodec, LongUtf8TextRoundTrips)
{
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "{\"名称\": \"空三 " + std::to_string(i) + "\", \"x\": [1.5, -2e3]}\r\n";
    std::string expected = text;
    std::string::size_type p;
    // Encoding drops the CR of each CRLF. Every line already ends in LF, so no further LF is
    // expected.
    while ((p = expected.find("\r\n")) != std::string::npos)
        expected.erase(p, 1);
    EXPECT_EQ(TaskTextCodec::decode(TaskTextCodec::encode(text)), expected);
}

TEST(StageTaskFileNames, ByStage)
{
    EXPECT_EQ(stageTaskFileNameFor("at"), "reconstruction01.json");
    EXPECT_EQ(stageTaskFileNameFor("opt_at"), "reconstruction02.json");
    EXPECT_EQ(stageTaskFileNameFor("r3d"), "reconstruction03.json");
    // Ids outside the three numbered stages fall back to "task_" plus the id; the legacy name uses
    // that form for "at" as well.
    EXPECT_EQ(stageTaskFileNameFor("AT"), "task_AT.json");
    EXPECT_EQ(stageTaskFileNameFor("export_at_xml"), "task_export_at_xml.json");
    EXPECT_EQ(legacyStageTaskFileNameFor("at"), "task_at.json");
}

} // namespace
