// The import dialogs' text helpers: splitting a line into fields, and the first lines of a file.
#include "scene/text_fields.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

TEST(SplitFieldsLine, SeparatorByLineAndEmptyCells)
{
    const struct {
        const char* line;
        QStringList fields;
    } cases[] = {
        {"a, b,,c", {"a", " b", "", "c"}},
        {"1 2\t3", {"1", "2", "3"}},
        {"  P1   10.5  20  ", {"P1", "10.5", "20"}},
        {"P1;;2;3", {"P1", "", "2", "3"}},
        {"P1\t\t2\t3", {"P1", "", "2", "3"}},
        {"x;y,z", {"x;y", "z"}}, // a comma wins over a semicolon
        {"名称,东,北", {"名称", "东", "北"}},
        {"", {}},
        {" \t  ", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitFieldsLine(QString::fromUtf8(c.line)), c.fields) << c.line;
}

TEST(ReadFirstLines, StopsAtTheCountOrTheEnd)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("pos.txt");
    ASSERT_TRUE(testing_support::writeFile(path, "\xEF\xBB\xBF" "名称 x y\r\nb\rc\n"));
    EXPECT_EQ(readFirstLines(path, 8), (QStringList{"名称 x y", "b", "c"}));
    EXPECT_EQ(readFirstLines(path, 2), (QStringList{"名称 x y", "b"}));
    EXPECT_TRUE(readFirstLines(path, 0).isEmpty());
    EXPECT_TRUE(readFirstLines(dir.filePath("missing.txt"), 8).isEmpty());
    ASSERT_TRUE(testing_support::writeFile(path, ""));
    EXPECT_TRUE(readFirstLines(path, 8).isEmpty());

    // A "\r\n" split across the reader's chunks is still one line end.
    QByteArray big(65535, 'x');
    big += "\r\nnext";
    ASSERT_TRUE(testing_support::writeFile(path, big));
    const QStringList lines = readFirstLines(path, 8);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].size(), 65535);
    EXPECT_EQ(lines[1], "next");
}

} // namespace
