// A whole-file save that cannot write every byte leaves the old file as it was and says so, also
// when the bytes are few enough to sit in the write buffer until the end.
#include "studio/app/dialog_test_support.h"
#include "support/test_paths.h"

#include "common/whole_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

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

} // namespace
