/*
 * Checks the studio's task-file helpers: the byte-array text codec, the readers that take plain or
 * scrambled files, the scrambled JSON writer and the choice of stage and spec paths. The codec is
 * held to the shared vectors, and the reader tests then use its encoder to prepare their input.
 * Tests that need files work in a temporary folder of their own, so they share no state.
 */
#include "common/task_text_vectors.h"
#include "support/test_paths.h"

#include "common/task_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

using testing_support::readFile;
using testing_support::writeFile;

namespace {

QByteArray bytes(std::string_view s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

TEST(StudioTaskText, SameBytesAsTheSharedVectors)
{
    for (const auto& v : kTaskTextVectors) {
        EXPECT_EQ(encodeTaskText(bytes(v.plain)), bytes(v.scrambled)) << v.name;
        // The argument 1 selects decoding. The result is compared with roundTrip, not plain,
        // because encoding normalises line ends: "{}" comes back as "{}\n".
        EXPECT_EQ(transformTaskText(bytes(v.scrambled), 1), bytes(v.roundTrip)) << v.name;
    }
}

TEST(StudioTaskText, ReadFileMaybeScrambled)
{
    QTemporaryDir dir;
    // A BOM and blanks before the brace still count as plain, so those bytes come back untouched.
    // Blanks alone do not, so they are expected to go through the decoder.
    struct Case {
        const char* name;
        QByteArray stored;
        QByteArray read;
    } cases[] = {
        {"plain with bom", QByteArray("\xEF\xBB\xBF \r\n{\"a\":1}"), QByteArray("\xEF\xBB\xBF \r\n{\"a\":1}")},
        {"scrambled", encodeTaskText("{\"a\":1}"), QByteArray("{\"a\":1}\n")},
        {"empty", QByteArray(), QByteArray()},
        {"blanks only", QByteArray("  \n"), decodeTaskText("  \n")},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeFile(path, c.stored));
        EXPECT_EQ(readFileMaybeScrambled(path), c.read) << c.name;
    }
    EXPECT_TRUE(readFileMaybeScrambled(dir.filePath("missing")).isEmpty());
}

TEST(StudioTaskText, ReadJsonFileIsNullForEmptyBlankOrBroken)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("empty.json"), QByteArray()));
    ASSERT_TRUE(writeFile(dir.filePath("blank.json"), "   \n\n"));
    ASSERT_TRUE(writeFile(dir.filePath("broken.json"), "{\"a\": "));
    ASSERT_TRUE(writeFile(dir.filePath("good.json"), encodeTaskText("{\"a\": 5}")));
    EXPECT_TRUE(readJsonFile(dir.filePath("empty.json")).isNull());
    EXPECT_TRUE(readJsonFile(dir.filePath("blank.json")).isNull());
    EXPECT_TRUE(readJsonFile(dir.filePath("broken.json")).isNull());
    EXPECT_TRUE(readJsonFile(dir.filePath("missing.json")).isNull());
    EXPECT_EQ(readJsonFile(dir.filePath("good.json")).object().value("a").toInt(), 5);
}

TEST(StudioTaskText, WriteScrambledJsonRoundTripsAndMakesFolders)
{
    QTemporaryDir dir;
    QJsonObject o{{"task", "at"}, {"名称", "测区"}, {"n", 3}};
    const QString path = dir.filePath("a/b/task.json");
    ASSERT_TRUE(writeScrambledJson(path, QJsonDocument(o)));
    const QByteArray raw = readFile(path);
    // The round trip below would also pass if writer and reader both used plain text, so the
    // stored first byte is checked on its own.
    EXPECT_FALSE(raw.startsWith('{'));
    EXPECT_EQ(readJsonFile(path).object(), o);
}

TEST(StudioTaskText, WriteScrambledJsonFailsWhereNoFolderCanBeMade)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("plainfile"), "x"));
    EXPECT_FALSE(writeScrambledJson(dir.filePath("plainfile/sub/task.json"), QJsonDocument(QJsonObject{})));
}

TEST(StudioTaskText, WriteScrambledJsonIntoAReadOnlyFolderKeepsTheOldFile)
{
    QTemporaryDir dir;
    // An existing file in a folder we may not write to stays as it was.
    const QString ro = dir.filePath("ro");
    QDir().mkpath(ro);
    ASSERT_TRUE(writeFile(ro + "/task.json", "old"));
    // Only the folder loses write permission; the file in it stays writable. A writer that
    // overwrote the file in place would therefore succeed and fail this test.
    QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (QFileInfo(ro).isWritable()) // running as root: permissions do not bind
        GTEST_SKIP() << "permissions are not enforced for this user";
    EXPECT_FALSE(writeScrambledJson(ro + "/task.json", QJsonDocument(QJsonObject{{"a", 1}})));
    EXPECT_EQ(readFile(ro + "/task.json"), QByteArray("old"));
}

TEST(StudioTaskText, StageAndSpecPathsPreferTheNewNameThenTheLegacyOne)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    // With neither file present the new name is returned, with only the legacy file the legacy
    // name, and with both the new one again.
    EXPECT_EQ(stageTaskFilePath(d, "at"), QDir(d).absoluteFilePath("reconstruction01.json"));
    ASSERT_TRUE(writeFile(d + "/task_at.json", "{}"));
    EXPECT_EQ(stageTaskFilePath(d, "at"), QDir(d).absoluteFilePath("task_at.json"));
    ASSERT_TRUE(writeFile(d + "/reconstruction01.json", "{}"));
    EXPECT_EQ(stageTaskFilePath(d, "at"), QDir(d).absoluteFilePath("reconstruction01.json"));
    // Stage ids are case-sensitive: "AT" is not "at", so it gets the general task_ name although
    // reconstruction01.json exists.
    EXPECT_EQ(stageTaskFilePath(d, "AT"), QDir(d).absoluteFilePath("task_AT.json"));
    EXPECT_EQ(stageTaskFileName("r3d"), "reconstruction03.json");

    EXPECT_EQ(specFilePath(d), QDir(d).absoluteFilePath("task.json"));
    ASSERT_TRUE(writeFile(d + "/task_spec.json", "{}"));
    EXPECT_EQ(specFilePath(d), QDir(d).absoluteFilePath("task_spec.json"));
    ASSERT_TRUE(writeFile(d + "/task.json", "{}"));
    EXPECT_EQ(specFilePath(d), QDir(d).absoluteFilePath("task.json"));
}

} // namespace
