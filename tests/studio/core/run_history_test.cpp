/*
 * Checks how a finished run becomes a history entry and how that entry gets into the history file
 * of a project folder. The entry tests look at the JSON object alone; the others append to a file
 * in a scratch folder, then parse the file again to see what reached the disk. Between them they
 * fix the cap and order of the list and the handling of damaged, empty and unwritable files.
 */
#include "support/test_paths.h"

#include "core/run_history.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

using testing_support::readFile;
using testing_support::writeFile;

namespace {

// Text that does not parse, or whose top level is no array, comes back as an empty array, so
// callers check the size before they look at entries.
QJsonArray readHistory(const QString& dir)
{
    return QJsonDocument::fromJson(readFile(runHistoryPath(dir))).array();
}

// The code serves as a marker here: it tells the entries apart after they have been through the
// file.
QJsonObject entryWithCode(int code)
{
    return makeRunHistoryEntry(QJsonObject{}, code, QStringLiteral("at"));
}

TEST(RunHistoryEntry, TakesTheFinishLinesResultAndTheStage)
{
    const QJsonObject result{{"duration_ms", 1234.5}, {"function", "at"}, {"name", "aerial"}, {"last_message", "x"}};
    const QJsonObject entry = makeRunHistoryEntry(result, 11001, QStringLiteral("opt_at"));
    // keys() is sorted and the comparison is exact, so this also proves that last_message is left
    // out.
    EXPECT_EQ(entry.keys(), (QStringList{"code", "duration_ms", "finished_at", "function", "name", "stage", "ui_version"}));
    EXPECT_EQ(entry.value("code").toInt(), 11001);
    EXPECT_DOUBLE_EQ(entry.value("duration_ms").toDouble(), 1234.5);
    EXPECT_EQ(entry.value("function").toString(), "at");
    EXPECT_EQ(entry.value("name").toString(), "aerial");
    EXPECT_EQ(entry.value("stage").toString(), "opt_at");
    EXPECT_EQ(entry.value("ui_version").toString(), "1.0.0");
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")
                    .match(entry.value("finished_at").toString())
                    .hasMatch());

    const QJsonObject bare = makeRunHistoryEntry(QJsonObject{}, 11000, QString());
    EXPECT_TRUE(bare.value("duration_ms").isDouble());
    EXPECT_EQ(bare.value("duration_ms").toDouble(), 0.0);
    EXPECT_EQ(bare.value("function").toString(), "");
    EXPECT_EQ(bare.value("stage").toString(), "");
}

TEST(RunHistory, KeepsTheNewest200OldestFirst)
{
    QTemporaryDir dir;
    // Codes 0 to 200 make 201 entries, one over the cap; code 0 drops out, leaving 1 as the first
    // and 200 as the last.
    for (int i = 0; i < 201; ++i)
        ASSERT_TRUE(appendRunHistoryEntry(dir.path(), entryWithCode(i)));
    const QJsonArray history = readHistory(dir.path());
    ASSERT_EQ(history.size(), 200);
    EXPECT_EQ(history.first().toObject().value("code").toInt(), 1);
    EXPECT_EQ(history.last().toObject().value("code").toInt(), 200);
    // Indented, one key a line, four spaces a level.
    EXPECT_TRUE(readFile(runHistoryPath(dir.path())).contains("\n        \"code\": 1,\n"));
}

TEST(RunHistory, AnUnreadableHistoryIsKeptAsideNotOverwritten)
{
    struct Case {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"object instead of array", "{\"code\": 11000}"},
        {"torn file", "[{\"code\": 11000},"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(writeFile(runHistoryPath(dir.path()), c.content));
        ASSERT_TRUE(appendRunHistoryEntry(dir.path(), entryWithCode(11000))) << c.name;

        const QJsonArray history = readHistory(dir.path());
        ASSERT_EQ(history.size(), 1) << c.name;
        // The pattern needs a dot after "json", so it matches the copies set aside but not the
        // history file itself.
        const QStringList aside = QDir(dir.path()).entryList({"run_history.json.*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << c.name;
        EXPECT_EQ(readFile(dir.path() + "/" + aside.first()), c.content) << c.name;

        // A second fault the same second must not overwrite the first copy.
        ASSERT_TRUE(writeFile(runHistoryPath(dir.path()), "not json"));
        ASSERT_TRUE(appendRunHistoryEntry(dir.path(), entryWithCode(11000)));
        EXPECT_EQ(QDir(dir.path()).entryList({"run_history.json.*"}, QDir::Files).size(), 2) << c.name;
    }
}

TEST(RunHistory, AnEmptyFileStartsAFreshHistory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(runHistoryPath(dir.path()), ""));
    // An empty file holds nothing worth keeping, so it counts as no history and no copy is set
    // aside.
    ASSERT_TRUE(appendRunHistoryEntry(dir.path(), entryWithCode(11000)));
    EXPECT_EQ(readHistory(dir.path()).size(), 1);
    EXPECT_TRUE(QDir(dir.path()).entryList({"run_history.json.*"}, QDir::Files).isEmpty());
}

TEST(RunHistory, AFolderThatCannotHoldTheFileReportsFailure)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.path() + "/plain-file", "x"));
    // A plain file stands where the folder should be, so nothing can be created below it, and its
    // content must survive the attempt.
    EXPECT_FALSE(appendRunHistoryEntry(dir.path() + "/plain-file", entryWithCode(2)));
    EXPECT_EQ(readFile(dir.path() + "/plain-file"), "x");
    EXPECT_FALSE(appendRunHistoryEntry(QString(), entryWithCode(3)));
}

} // namespace
