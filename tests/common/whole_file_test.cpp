// A whole-file save that cannot write every byte leaves the old file as it was and says so, also
// when the bytes are few enough to sit in the write buffer until the end.
#include "studio/app/dialog_test_support.h"
#include "support/test_paths.h"

#include "common/task_files.h"
#include "common/whole_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(WholeFile, AShortWriteKeepsThePreviousFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    ASSERT_TRUE(saveWholeFile(path, "previous"));
    for (const int size : {64, 100000}) {
        const QByteArray bytes(size, 'x');
        QString error;
        {
            dialog_testing::FileSizeLimit limit(1);
            EXPECT_FALSE(saveWholeFile(path, bytes, &error)) << size;
        }
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(testing_support::readFile(path), QByteArray("previous")) << size;
    }
    EXPECT_TRUE(saveWholeFile(path, "next"));
    EXPECT_EQ(testing_support::readFile(path), QByteArray("next"));
}

// Only a regular file within the cap is read: a FIFO, a device or a folder in its place is
// refused at once (never waited for, never read without end), each with a text naming the file.
TEST(WholeFile, ReadsRegularFilesWithinTheirCapOnly)
{
    QTemporaryDir dir;
    const QString regular = dir.filePath("gcp.json");
    ASSERT_TRUE(saveWholeFile(regular, "{}"));
    const QString fifo = dir.filePath("fifo.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath("zero.json");
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    const QString large = dir.filePath("large.json");
    ASSERT_TRUE(saveWholeFile(large, ""));
    ASSERT_EQ(::truncate(QFile::encodeName(large).constData(), 2 * kMiB + 1), 0);
    struct Case {
        QString path;
        bool ok;
        QString error;
    } cases[] = {
        {regular, true, ""},
        {fifo, false, "不是普通文件：" + fifo},
        {zero, false, "不是普通文件：" + zero},
        {dir.path(), false, "不是普通文件：" + dir.path()},
        {dir.filePath("missing.json"), false, "无法打开文件：" + dir.filePath("missing.json")},
        {large, false, "文件过大：" + large + "（超过 2 MiB）"},
    };
    for (const Case& c : cases) {
        QByteArray bytes = "old";
        QString error;
        EXPECT_EQ(readWholeFile(c.path, 2 * kMiB, &bytes, &error), c.ok) << c.path.toStdString();
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(bytes, c.ok ? QByteArray("{}") : QByteArray());
    }
    // The task-file readers use the same rule.
    EXPECT_TRUE(readFileMaybeScrambled(fifo).isEmpty());
    EXPECT_TRUE(readJsonFile(zero).isNull());
}

} // namespace
