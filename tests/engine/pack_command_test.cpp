// "pack": stage task files, their names and encoding, the summaries and every failure, through
// the real program with the stand-in library.
#include "engine/engine_process.h"
#include "engine/survey_photos.h"

#include <pack_summaries.h>

#include <corva.h>
#include <task_text_codec.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using engine_testing::keepInputOpen;
using engine_testing::osStatus;
using engine_testing::withEnv;
using engine_testing::runEngine;
using nlohmann::json;

// `pack` runs here on spec files in a temporary folder, and the tests check its event lines, its
// exit status and the files it leaves. The PackCommand fixture prepares photographs and a base
// spec, which tests copy, alter and write with writeSpec. Expected texts are not stored samples:
// libraryStageText asks the library in the test process, and the engine's summary functions are
// applied to that answer. Library failures are provoked by variables set for the child only, so
// the expected side is not affected by them.
std::string str(const QString& s)
{
    return s.toStdString();
}

// The library's own text for one stage of `spec`, asked for in this process.
std::string libraryStageText(json spec, const std::string& stage)
{
    // The spec is a copy, so the caller's object does not gain a `task`.
    spec["task"] = stage;
    const std::string text = spec.dump();
    int length = 0;
    // The first call passes no buffer and only learns the length; both result codes accepted below
    // count as an answer to that question.
    const int r = vorn_pack_task(text.c_str(), nullptr, 0, &length);
    if ((r != CORVA_OK && r != CORVA_SIZE_ANSWER) || length <= 0)
        return {};
    std::string buffer(static_cast<std::size_t>(length), '\0');
    if (vorn_pack_task(text.c_str(), buffer.data(), static_cast<std::uint32_t>(length), &length) != CORVA_OK)
        return {};
    // The length may include a closing NUL, which is not part of the JSON. It is above zero here,
    // so back() has a character to look at.
    if (buffer.back() == '\0')
        buffer.pop_back();
    return buffer;
}

// Hidden files are listed too, so a temporary file with a leading dot would be noticed. Sorting by
// name allows comparison with a fixed list; subfolders are left out.
QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class PackCommand : public ::testing::Test {
protected:
    // GoogleTest skips the test body when an ASSERT fails here, so tests may rely on four
    // photographs and a finished spec.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        photos_ = engine_testing::writeSurveyPhotos(dir_.path() + "/photos");
        ASSERT_EQ(photos_.size(), 4);
        // Only the path is set: the folder is not created, so a successful pack has to make both
        // levels, and a refused one can be recognised by their absence.
        workingDir_ = dir_.path() + "/project/internal";
        json images = json::array();
        for (const QString& p : photos_)
            images.push_back(str(p));
        // Without a `task` key the engine packs all three stages; tests for a single stage add the
        // key to their copy.
        spec_ = json{{"working_dir", str(workingDir_)}, {"images", images}, {"epsg", 4326}, {"gdal_folder", "/x"}};
    }

    // The file lies beside the working folder, not in it, so it does not appear among the packed
    // files. Another name lets a second spec exist next to the first. An ASSERT would not compile
    // in a function that returns a value, hence the EXPECT.
    QString writeSpec(const json& spec, bool scrambled = false, const QString& name = "task.json")
    {
        const std::string text = spec.dump(2);
        const QString path = dir_.path() + "/" + name;
        const std::string bytes = scrambled ? TaskTextCodec::encode(text) : text;
        EXPECT_TRUE(testing_support::writeFile(path, QByteArray::fromStdString(bytes)));
        return path;
    }

    QTemporaryDir dir_;
    QStringList photos_;
    QString workingDir_;
    json spec_;
};

TEST_F(PackCommand, AllStagesWriteThreeScrambledFilesOfTheLibrarysJson)
{
    const auto r = runEngine({"pack", writeSpec(spec_)});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(r.lines.size(), r.events.size()) << "only event lines";

    // The order matters: the packed line at index i must belong to the stage at index i.
    const std::vector<std::pair<std::string, QString>> stages = {
        {"at", "reconstruction01.json"}, {"opt_at", "reconstruction02.json"}, {"r3d", "reconstruction03.json"}};
    const auto packed = r.eventsNamed("packed");
    ASSERT_EQ(packed.size(), 3u) << r.out.toStdString();
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const auto& [stage, fileName] = stages[i];
        const QString path = workingDir_ + "/" + fileName;
        // Whole objects are compared, so an additional key in the packed line also fails.
        EXPECT_EQ(packed[i], (json{{"event", "packed"}, {"task", stage}, {"path", str(path)}}));
        const QByteArray bytes = testing_support::readFile(path);
        ASSERT_FALSE(bytes.isEmpty()) << str(path);
        EXPECT_FALSE(TaskTextCodec::isPlainText(bytes.toStdString())) << "written scrambled";
        const std::string libraryText = libraryStageText(spec_, stage);
        ASSERT_FALSE(libraryText.empty());
        // The engine does not store the library's bytes as they came: the file decodes to the same
        // JSON indented by two spaces, with a final LF.
        EXPECT_EQ(TaskTextCodec::decode(bytes.toStdString()), json::parse(libraryText).dump(2) + "\n") << stage;
    }
    // Only the three files: no temporary left behind.
    EXPECT_EQ(filesIn(workingDir_), QStringList({"reconstruction01.json", "reconstruction02.json", "reconstruction03.json"}));
}

TEST_F(PackCommand, SummariesOfTheFirstStageComeBeforeTheFirstPackedLine)
{
    const auto r = runEngine({"pack", writeSpec(spec_)});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    const std::string atText = libraryStageText(spec_, "at");
    // Camera lines come first and GNSS lines after them, the order in which the engine must write
    // them.
    std::vector<std::string> expected = engine::cameraFocalLines(atText);
    const auto gnss = engine::gnssAccuracyLines(atText);
    expected.insert(expected.end(), gnss.begin(), gnss.end());
    // With an empty list the comparisons below would pass without checking a single summary.
    ASSERT_GE(expected.size(), 2u) << "the flight has a camera and positions";

    std::vector<std::string> names = r.eventNames();
    // Three packed names follow directly after the messages, so a summary repeated for a later
    // stage would break the match.
    std::vector<std::string> expectedNames(expected.size(), "message");
    expectedNames.insert(expectedNames.end(), {"packed", "packed", "packed"});
    EXPECT_EQ(names, expectedNames);
    // The EXPECT above does not stop the test, so the loop also guards against fewer events than
    // expected.
    for (std::size_t i = 0; i < expected.size() && i < r.events.size(); ++i)
        EXPECT_EQ(r.events[i].at("text"), expected[i]);
    EXPECT_EQ(r.events[0].at("text").get<std::string>().rfind("Camera ", 0), 0u);
}

TEST_F(PackCommand, ScrambledSpecPacksLikeItsPlainTwin)
{
    const auto plain = runEngine({"pack", writeSpec(spec_)});
    const QByteArray plainFile = testing_support::readFile(workingDir_ + "/reconstruction01.json");
    // Removing the folder forces the second run to write its file anew; a leftover of the first
    // run would otherwise satisfy the comparison.
    QDir(workingDir_).removeRecursively();
    const auto scrambled = runEngine({"pack", writeSpec(spec_, true, "scrambled.json")});
    EXPECT_EQ(scrambled.exitCode, 0);
    // Packed lines name files in the working folder and not the spec, so two specs with different
    // names can give identical output.
    EXPECT_EQ(scrambled.out, plain.out);
    EXPECT_EQ(testing_support::readFile(workingDir_ + "/reconstruction01.json"), plainFile);
}

struct OneStageCase {
    const char* name;
    const char* task;
    const char* fileName;
};

void PrintTo(const OneStageCase& c, std::ostream* os)
{
    *os << c.name;
}

// PackCommand already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PackOneStage : public PackCommand, public ::testing::WithParamInterface<OneStageCase> {};

TEST_P(PackOneStage, WritesOnlyThatStagesFile)
{
    json spec = spec_;
    spec["task"] = GetParam().task;
    const auto r = runEngine({"pack", writeSpec(spec)});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    const auto packed = r.eventsNamed("packed");
    ASSERT_EQ(packed.size(), 1u);
    EXPECT_EQ(packed[0].at("task"), GetParam().task);
    EXPECT_EQ(packed[0].at("path"), str(workingDir_ + "/" + GetParam().fileName));
    EXPECT_EQ(filesIn(workingDir_), QStringList({GetParam().fileName}));
    // The summaries are made from this stage's text.
    const std::string text = libraryStageText(spec_, GetParam().task);
    auto expected = engine::cameraFocalLines(text);
    const auto gnss = engine::gnssAccuracyLines(text);
    expected.insert(expected.end(), gnss.begin(), gnss.end());
    // Only the number of summaries is compared here; their texts are compared in the test that
    // packs all stages.
    EXPECT_EQ(r.eventsNamed("message").size(), expected.size());
}

// A stage packed alone keeps its number, so opt_at is still 02. The stage outside the numbered
// three is stored under its own name with `task_` in front.
INSTANTIATE_TEST_SUITE_P(Table, PackOneStage,
                         ::testing::Values(OneStageCase{"OptAt", "opt_at", "reconstruction02.json"},
                                           OneStageCase{"ExportXml", "export_at_xml", "task_export_at_xml.json"}),
                         [](const ::testing::TestParamInfo<OneStageCase>& info) { return std::string(info.param.name); });

TEST_F(PackCommand, WorkingDirWithBackslashesKeepsThemInThePackedPath)
{
    json spec = spec_;
    spec["task"] = "at";
    // The literal holds one backslash, an ordinary character in a Linux file name, so this is a
    // single folder called win\style and not two nested ones.
    spec["working_dir"] = str(dir_.path()) + "/win\\style";
    const auto r = runEngine({"pack", writeSpec(spec)});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    const auto packed = r.eventsNamed("packed");
    ASSERT_EQ(packed.size(), 1u);
    EXPECT_EQ(packed[0].at("path"), str(dir_.path()) + "/win\\style/reconstruction01.json");
    EXPECT_TRUE(QFileInfo::exists(dir_.path() + "/win\\style/reconstruction01.json"));
}

struct BadSpecCase {
    const char* name;
    QByteArray bytes;
};

void PrintTo(const BadSpecCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnparsableSpec : public ::testing::TestWithParam<BadSpecCase> {};

TEST_P(UnparsableSpec, IsOneErrorLineAnd11025)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/task.json";
    ASSERT_TRUE(testing_support::writeFile(path, GetParam().bytes));
    const auto r = runEngine({"pack", path});
    // 11025 is 43 * 256 + 17, so the status is 17, which tells a spec that does not parse from one
    // that does not open (28).
    EXPECT_EQ(r.exitCode, osStatus(11025));
    ASSERT_EQ(r.lines.size(), 1u) << r.out.toStdString();
    EXPECT_EQ(r.events.at(0), (json{{"event", "error"}, {"text", "spec json parse failed"}}));
    EXPECT_EQ(filesIn(dir.path()), QStringList({"task.json"}));
}

// The scrambled case decodes properly and fails only as JSON. The 200000 open brackets check that
// deep nesting ends in the same error line, where a parser recursing once per level could run out
// of stack.
INSTANTIATE_TEST_SUITE_P(
    Table, UnparsableSpec,
    ::testing::Values(BadSpecCase{"Empty", ""}, BadSpecCase{"CutPlainJson", "{\"working_dir\": \"/tmp\""},
                      BadSpecCase{"ScrambledGarbage", QByteArray::fromStdString(TaskTextCodec::encode("not json at all"))},
                      BadSpecCase{"ByteOrderMarkThenGarbage", "\xEF\xBB\xBF{oops}"},
                      BadSpecCase{"DeeplyNested", QByteArray(200000, '[')}),
    [](const ::testing::TestParamInfo<BadSpecCase>& info) { return std::string(info.param.name); });

TEST(PackSpecFile, ThatDoesNotOpenIsOneErrorLineAnd11036)
{
    QTemporaryDir dir;
    // The second path is the folder itself: it exists, yet it must be reported just like a missing
    // file.
    for (const QString& path : {dir.path() + "/missing.json", dir.path()}) {
        const auto r = runEngine({"pack", path});
        EXPECT_EQ(r.exitCode, osStatus(11036));
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.events.at(0), (json{{"event", "error"}, {"text", "cannot open spec file: " + str(path)}}));
    }
}

TEST(PackSpecFile, FifoIsRefusedAtOnce)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("task.json");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    engine_testing::EngineOptions o;
    // An engine that waited on the FIFO would be killed after 20 seconds and reported as crashed,
    // sooner than with the default of 60.
    o.timeoutMs = 20000;
    const auto r = runEngine({"pack", fifo}, o);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, osStatus(11036));
    ASSERT_EQ(r.events.size(), 1u) << r.out.toStdString();
    EXPECT_EQ(r.events.at(0), (json{{"event", "error"}, {"text", "cannot open spec file: " + str(fifo)}}));
}

class UnsafeStageName : public PackCommand, public ::testing::WithParamInterface<std::string> {};

TEST_P(UnsafeStageName, NeverBecomesAFileName)
{
    json spec = spec_;
    spec["task"] = GetParam();
    const auto r = runEngine({"pack", writeSpec(spec)});
    EXPECT_EQ(r.exitCode, osStatus(11036));
    ASSERT_EQ(r.events.size(), 1u) << r.out.toStdString();
    const auto& e = r.events[0];
    EXPECT_EQ(e.at("event"), "error");
    // The refused name is repeated unchanged, even when it is empty or contains a NUL.
    EXPECT_EQ(e.at("text"), "pack failed for task: " + GetParam());
    EXPECT_EQ(e.at("code"), 11036);
    EXPECT_TRUE(e.at("name").is_string());
    EXPECT_FALSE(QFileInfo::exists(workingDir_)) << "nothing written";
    // Two levels above project/internal is this folder, so a file that escaped to it would appear
    // next to the spec.
    EXPECT_EQ(filesIn(dir_.path()), QStringList({"task.json"}));
}

// The last name needs its explicit length: without it the string would end at the NUL and become
// "at", a valid stage.
INSTANTIATE_TEST_SUITE_P(Table, UnsafeStageName,
                         ::testing::Values(std::string("../../escaped"), std::string("sub/at"),
                                           std::string("..\\escaped"), std::string(".."), std::string(),
                                           std::string("a..b"), std::string("at\0x", 4)),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Slashes, dots and NUL are not allowed in test names, so the index
                             // is used, giving Name0 to Name6.
                             return "Name" + std::to_string(info.index);
                         });

TEST_F(PackCommand, StageFileThatCannotBeWrittenIsAnErrorNotAPackedLine)
{
    // A working folder under a regular file can be neither made nor written; an empty one
    // would name the file-system root.
    ASSERT_TRUE(testing_support::writeFile(dir_.path() + "/plainfile", "x"));
    // Neither spec names a stage, so the pack begins with `at`, the stage the error line must
    // name.
    for (const std::string& workingDir : {str(dir_.path()) + "/plainfile/internal", std::string()}) {
        json spec = spec_;
        spec["working_dir"] = workingDir;
        const auto r = runEngine({"pack", writeSpec(spec)});
        EXPECT_EQ(r.exitCode, osStatus(11036));
        EXPECT_TRUE(r.eventsNamed("packed").empty()) << r.out.toStdString();
        ASSERT_FALSE(r.events.empty());
        const auto& last = r.events.back();
        EXPECT_EQ(last.at("event"), "error");
        EXPECT_EQ(last.at("text"), "pack failed for task: at");
        EXPECT_EQ(last.at("code"), 11036);
        // An empty folder joined with "/" and the file name would give exactly this path.
        EXPECT_FALSE(QFileInfo::exists("/reconstruction01.json"));
    }
}

TEST_F(PackCommand, LibraryTextThatIsNotJsonLeavesTheEarlierFileWhole)
{
    json spec = spec_;
    spec["task"] = "at";
    const QString specPath = writeSpec(spec);
    // This run without hooks leaves a good stage file, which the failing run must not touch.
    ASSERT_EQ(runEngine({"pack", specPath}).exitCode, 0);
    const QString stageFile = workingDir_ + "/reconstruction01.json";
    const QByteArray before = testing_support::readFile(stageFile);
    ASSERT_FALSE(before.isEmpty());

    const auto r = runEngine({"pack", specPath}, withEnv({"CORVA_TEXT_NOT_JSON=1"}));
    EXPECT_EQ(r.exitCode, osStatus(11036));
    // A single event also shows that no summary was written before the text turned out not to be
    // JSON.
    ASSERT_EQ(r.events.size(), 1u) << r.out.toStdString();
    EXPECT_EQ(r.events[0].at("event"), "error");
    EXPECT_EQ(r.events[0].at("text").get<std::string>().rfind("engine shell exception: ", 0), 0u);
    EXPECT_EQ(testing_support::readFile(stageFile), before);
    // A failed run must leave no temporary file beside the stage file.
    EXPECT_EQ(filesIn(workingDir_), QStringList({"reconstruction01.json"}));
}

TEST_F(PackCommand, FailingStageEndsThePackAndKeepsTheFilesBeforeIt)
{
    // The hook makes the second stage fail with 11050, so `at` is already packed when the error
    // comes. The status is 11050 - 43 * 256 = 42.
    const auto r = runEngine({"pack", writeSpec(spec_)}, withEnv({"CORVA_PACK_FAIL=opt_at:11050"}));
    EXPECT_EQ(r.exitCode, osStatus(11050));
    const auto names = r.eventNames();
    // Guards the index below: with fewer than two names the unsigned subtraction would wrap
    // around.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "packed");
    const auto& last = r.events.back();
    EXPECT_EQ(last.at("event"), "error");
    EXPECT_EQ(last.at("text"), "pack failed for task: opt_at");
    EXPECT_EQ(last.at("code"), 11050);
    // The expected name comes from the library linked into this test, so no copy of it has to be
    // kept here.
    EXPECT_EQ(last.at("name"), vorn_error_name(11050));
    // The file of `at` stays, and the absence of a third file shows that the pack did not go on to
    // r3d.
    EXPECT_EQ(filesIn(workingDir_), QStringList({"reconstruction01.json"}));
}

TEST_F(PackCommand, LibraryFailingTheFirstStageWritesNoSummary)
{
    const auto r = runEngine({"pack", writeSpec(spec_)}, withEnv({"CORVA_PACK_FAIL=at:11042"}));
    EXPECT_EQ(r.exitCode, osStatus(11042));
    // Summaries are made from the text of the first stage, so when that text never arrives the
    // error is the only event.
    ASSERT_EQ(r.events.size(), 1u) << r.out.toStdString();
    EXPECT_EQ(r.events[0].at("code"), 11042);
    EXPECT_FALSE(QFileInfo::exists(workingDir_ + "/reconstruction01.json"));
}

// One key of the spec and the value to put there. A discarded JSON value, which no spec could
// contain, marks a key to be removed instead.
struct WrongTypeCase {
    const char* name;
    const char* key;
    json value;
};

void PrintTo(const WrongTypeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SpecValueOfTheWrongType : public PackCommand, public ::testing::WithParamInterface<WrongTypeCase> {};

TEST_P(SpecValueOfTheWrongType, IsOneExceptionLineAnd11036)
{
    json spec = spec_;
    spec["task"] = "at";
    // Tested before assigning, because a discarded value is a marker and must not end up in the
    // spec.
    if (GetParam().value.is_discarded())
        spec.erase(GetParam().key);
    else
        spec[GetParam().key] = GetParam().value;
    const auto r = runEngine({"pack", writeSpec(spec)});
    EXPECT_EQ(r.exitCode, osStatus(11036));
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back().at("text").get<std::string>().rfind("engine shell exception: ", 0), 0u)
        << r.out.toStdString();
    EXPECT_TRUE(r.eventsNamed("packed").empty());
}

INSTANTIATE_TEST_SUITE_P(Table, SpecValueOfTheWrongType,
                         ::testing::Values(WrongTypeCase{"WorkingDirNumber", "working_dir", 7},
                                           WrongTypeCase{"WorkingDirMissing", "working_dir", json(json::value_t::discarded)},
                                           WrongTypeCase{"TaskArray", "task", json::array({"at"})}),
                         [](const ::testing::TestParamInfo<WrongTypeCase>& info) { return std::string(info.param.name); });

TEST(PackSpecNotAnObject, IsOneExceptionLineAnd11036)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/task.json";
    // An array is valid JSON, so this gets past the parse error 11025 and fails only when the spec
    // is used as an object.
    ASSERT_TRUE(testing_support::writeFile(path, "[1,2]"));
    const auto r = runEngine({"pack", path});
    EXPECT_EQ(r.exitCode, osStatus(11036));
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].at("text").get<std::string>().rfind("engine shell exception: ", 0), 0u);
}

} // namespace
