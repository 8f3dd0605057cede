/*
 * Tests the project record as it is created, saved, loaded, migrated from older forms and given
 * photographs. Two paths run through the tests: a record is filled, saved and loaded back, or a
 * project file is written as raw JSON and then loaded, and the outcome is compared with an
 * expected record or with the files left on disk. Loading also renames and moves older files, so
 * many checks are about the folder and not the record. A few tests change state of the whole
 * process, namely the file size limit, a signal handler and the current directory, and put it
 * back.
 */
#include "support/test_paths.h"

#include "core/project_record.h"
#include "common/task_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <sys/resource.h>

using testing_support::readFile;
using testing_support::writeFile;

namespace {

// Gives the raw JSON, for checks on keys that load() would interpret or fill in. A missing or
// broken file yields an empty object, so the checks fail instead of the test crashing.
QJsonObject readProjectFile(const QString& folder)
{
    return QJsonDocument::fromJson(readFile(folder + "/tessaly.project.json")).object();
}

// Also creates the folder if needed. The name can be changed to plant a project file under its
// older name.
bool writeProject(const QString& folder, const QByteArray& json, const QString& name = "tessaly.project.json")
{
    return writeFile(folder + "/" + name, json);
}

// Loading changes the disk as well, so some tests call this for the effect on the folder. EXPECT
// is used because ASSERT cannot stand in a function that returns a value.
ProjectRecord loaded(const QString& folder)
{
    ProjectRecord r;
    EXPECT_TRUE(r.load(folder));
    return r;
}

// A record with every field off its default.
ProjectRecord everyFieldSet(const QString& folder)
{
    // inputVertical and pendingNote stay at their defaults. save() writes input_vertical as 0
    // whatever the record holds, so another value here could not survive a round trip.
    ProjectRecord r;
    r.name = QStringLiteral("河道 survey");
    r.projectDir = folder;
    r.taskType = QStringLiteral("at_mesh");
    r.posFile = QStringLiteral("/data/pos/flight.txt");
    r.gcpFile = QStringLiteral("/data/gcp/points.txt");
    r.lastRunState = QStringLiteral("finished");
    r.images = {QStringLiteral("/data/img/DSC0001.JPG"), QStringLiteral("/data/img/DSC0002.JPG")};
    r.sceneMode = 2;
    r.rollingShutter = true;
    r.featureDensity = 1;
    r.matchMode = 3;
    r.atMode = 4;
    r.quality = 1;
    // Each output switch is the reverse of what a new project has, so one that is not saved or not
    // reset shows up.
    r.osgb = false;
    r.b3dm = false;
    r.las = false;
    r.obj = true;
    r.geotiff = false;
    r.tile2d = false;
    r.orthoCmPerPixel = 2.5;
    r.waterFlatten = true;
    r.smartHoleFill = true;
    r.sheetOutput = true;
    r.inputEpsg = 4547;
    r.outputEpsg = 4549;
    r.outputVertical = 1;
    // One override with nine parameters and lock flags, and one with neither, so both kinds pass
    // through the JSON array.
    r.cameraOverrides = {{QStringLiteral("cam-1"), {3600, 3601, 2000.5, 1500.25, -0.1, 0.01, 0, 1e-4, -2e-4}, 5},
                         {QStringLiteral("cam-2"), {}, 0}};
    return r;
}

// Compares field by field so that a failure names the field. A new field has to be added here and
// in everyFieldSet(), or its loss goes unnoticed. pendingNote is left out; tests that depend on it
// check it themselves.
void expectSameRecord(const ProjectRecord& a, const ProjectRecord& b)
{
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.projectDir, b.projectDir);
    EXPECT_EQ(a.taskType, b.taskType);
    EXPECT_EQ(a.posFile, b.posFile);
    EXPECT_EQ(a.gcpFile, b.gcpFile);
    EXPECT_EQ(a.lastRunState, b.lastRunState);
    EXPECT_EQ(a.images, b.images);
    EXPECT_EQ(a.sceneMode, b.sceneMode);
    EXPECT_EQ(a.rollingShutter, b.rollingShutter);
    EXPECT_EQ(a.featureDensity, b.featureDensity);
    EXPECT_EQ(a.matchMode, b.matchMode);
    EXPECT_EQ(a.atMode, b.atMode);
    EXPECT_EQ(a.quality, b.quality);
    EXPECT_EQ(a.osgb, b.osgb);
    EXPECT_EQ(a.b3dm, b.b3dm);
    EXPECT_EQ(a.las, b.las);
    EXPECT_EQ(a.obj, b.obj);
    EXPECT_EQ(a.geotiff, b.geotiff);
    EXPECT_EQ(a.tile2d, b.tile2d);
    EXPECT_DOUBLE_EQ(a.orthoCmPerPixel, b.orthoCmPerPixel);
    EXPECT_EQ(a.waterFlatten, b.waterFlatten);
    EXPECT_EQ(a.smartHoleFill, b.smartHoleFill);
    EXPECT_EQ(a.sheetOutput, b.sheetOutput);
    EXPECT_EQ(a.inputEpsg, b.inputEpsg);
    EXPECT_EQ(a.outputEpsg, b.outputEpsg);
    EXPECT_EQ(a.inputVertical, b.inputVertical);
    EXPECT_EQ(a.outputVertical, b.outputVertical);
    EXPECT_EQ(a.cameraOverrides, b.cameraOverrides);
}

// ---- new projects --------------------------------------------------------------------------

TEST(ProjectRecordNew, InitNewMakesTheFolderResetsTheRecordAndSaves)
{
    QTemporaryDir tmp;
    // None of the three nested folders exists yet, so initNew() has to create the parents too.
    const QString folder = tmp.path() + "/a/b/survey";
    // Starting from the values of another project shows that initNew() resets what it is not
    // given, and does not just fill in the three arguments.
    ProjectRecord r = everyFieldSet(tmp.path());
    r.pendingNote = QStringLiteral("kept");
    ASSERT_TRUE(r.initNew(folder, QStringLiteral("Survey"), QStringLiteral("at_ortho")));

    ProjectRecord expected;
    expected.name = QStringLiteral("Survey");
    expected.projectDir = QDir(folder).absolutePath();
    expected.taskType = QStringLiteral("at_ortho");
    expectSameRecord(r, expected);
    // The pending note is the exception: it survives the reset.
    EXPECT_EQ(r.pendingNote, QStringLiteral("kept"));
    // The comparison above is with a default record and would follow a changed default without
    // complaint; these lines pin the values themselves.
    EXPECT_TRUE(r.osgb && r.las && r.tile2d && r.b3dm && r.geotiff && !r.obj);
    EXPECT_EQ(r.quality, 2);

    // What was saved loads back as the same new project.
    expectSameRecord(loaded(folder), expected);
}

TEST(ProjectRecordNew, InitNewFailsWhenTheFolderCannotBeMade)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(writeFile(tmp.path() + "/plain-file", "x"));
    ProjectRecord r = everyFieldSet(tmp.path());
    // A folder cannot be made below a plain file. The record must then keep all its old values, so
    // the folder has to be made before the reset.
    EXPECT_FALSE(r.initNew(tmp.path() + "/plain-file/project", "P", "at_mesh"));
    expectSameRecord(r, everyFieldSet(tmp.path()));
}

// ---- save ----------------------------------------------------------------------------------

TEST(ProjectRecordSave, RoundTripKeepsEveryField)
{
    QTemporaryDir tmp;
    const QString folder = QDir(tmp.path()).absolutePath();
    // The photographs' CRS is derived from the POS store, so give it one.
    ProjectRecord r = everyFieldSet(folder);
    ASSERT_TRUE(writeFile(r.posJsonPath(), R"({"epsg": 4547, "sigma": [0.03, 0.03, 0.05], "entries": []})"));
    ASSERT_TRUE(r.save());
    expectSameRecord(loaded(folder), r);

    const QJsonObject file = readProjectFile(folder);
    // Read as raw JSON, because load() would hide wrong key names and supply missing values.
    const QJsonObject crs = file.value("crs_options").toObject();
    // The scheme number keeps load() from migrating the CRS settings again.
    EXPECT_EQ(crs.value("crs_schema").toInt(), 2);
    EXPECT_EQ(crs.value("input_epsg").toInt(), 4547);
    // The default of -1 tells a missing key from a stored 0; the default of true in the next check
    // does the same for a stored false.
    EXPECT_EQ(crs.value("input_vertical").toInt(-1), 0);
    EXPECT_EQ(file.value("recon_options").toObject().value("tile_2d").toBool(true), false);
    // Keys of older forms are read but no longer written, so a saved file holds one source for
    // each value.
    EXPECT_FALSE(file.value("recon_options").toObject().contains("epsg"));
    EXPECT_FALSE(file.value("at_options").toObject().contains("feature_level"));
}

TEST(ProjectRecordSave, WritesInputEpsgFromThePosStoreAndAlwaysTheOverrideArray)
{
    QTemporaryDir tmp;
    ProjectRecord r;
    r.projectDir = tmp.path();
    r.inputEpsg = 32650;  // not chosen by the user: the POS store (none here) decides
    r.inputVertical = 3;
    ASSERT_TRUE(r.save());
    const QJsonObject file = readProjectFile(tmp.path());
    // The 32650 in memory is not written: with no POS store the code is 4326. The vertical setting
    // of 3 likewise becomes 0.
    EXPECT_EQ(file.value("crs_options").toObject().value("input_epsg").toInt(), 4326);
    EXPECT_EQ(file.value("crs_options").toObject().value("input_vertical").toInt(-1), 0);
    // The array is written even when empty, so the key is there in every saved file.
    ASSERT_TRUE(file.value("camera_overrides").isArray());
    EXPECT_TRUE(file.value("camera_overrides").toArray().isEmpty());
}

TEST(ProjectRecordSave, FailsWithoutAProjectFolderOrWhereNothingCanBeWritten)
{
    ProjectRecord none;
    // A record with no folder has no place to write to.
    EXPECT_FALSE(none.save());

    QTemporaryDir tmp;
    ASSERT_TRUE(writeFile(tmp.path() + "/plain-file", "x"));
    ProjectRecord underFile;
    // The project folder is itself a file, so nothing can be created below it, and the file must
    // come through unchanged.
    underFile.projectDir = tmp.path() + "/plain-file";
    EXPECT_FALSE(underFile.save());
    EXPECT_EQ(readFile(tmp.path() + "/plain-file"), QByteArray("x"));
}

TEST(ProjectRecordSave, AWriteThatRunsOutOfSpaceFailsAndLeavesTheOldFile)
{
    QTemporaryDir tmp;
    ProjectRecord r = everyFieldSet(tmp.path());
    ASSERT_TRUE(r.save());
    const QByteArray before = readFile(tmp.path() + "/tessaly.project.json");

    // A file-size limit stands in for a full disk; it binds root as well.
    for (int i = 0; i < 2000; ++i)
        r.images.append(QStringLiteral("/data/img/extra_%1.jpg").arg(i));
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. When it is ignored
    // the write fails with an error instead, and that is the case to be tested.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without special rights.
    limited.rlim_cur = static_cast<rlim_t>(before.size() + 100);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool saved = r.save();
    // Limit and handler apply to the whole process, so both are restored before the checks, whose
    // own output could otherwise hit the limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(readFile(tmp.path() + "/tessaly.project.json"), before);
    // The failed save leaves no partly written file beside the old one.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{"tessaly.project.json"});
}

// ---- load: values ---------------------------------------------------------------------------

TEST(ProjectRecordLoad, OlderValuesAreMigrated)
{
    struct Case {
        const char* name;
        QByteArray json;
        std::function<void(const ProjectRecord&)> check;
    };
    // Each row is a project file as JSON and a check of the loaded record. The feature rows show
    // the density held to 0 or 1 (5 gives 1, -2 gives 0), the older level translated (3 gives 1, 1
    // gives 0), and the density taken when both keys are present. The older task names map to
    // current ones, and a missing one gives "at_ortho_mesh".
    const Case cases[] = {
        {"feature_density above 1", R"({"at_options": {"feature_density": 5}})",
         [](const ProjectRecord& r) { EXPECT_EQ(r.featureDensity, 1); }},
        {"feature_density below 0", R"({"at_options": {"feature_density": -2}})",
         [](const ProjectRecord& r) { EXPECT_EQ(r.featureDensity, 0); }},
        {"feature_level 3", R"({"at_options": {"feature_level": 3}})",
         [](const ProjectRecord& r) { EXPECT_EQ(r.featureDensity, 1); }},
        {"feature_level 1", R"({"at_options": {"feature_level": 1}})",
         [](const ProjectRecord& r) { EXPECT_EQ(r.featureDensity, 0); }},
        {"feature_density wins over feature_level", R"({"at_options": {"feature_density": 0, "feature_level": 3}})",
         [](const ProjectRecord& r) { EXPECT_EQ(r.featureDensity, 0); }},
        {"no feature key", R"({"at_options": {}})", [](const ProjectRecord& r) { EXPECT_EQ(r.featureDensity, 0); }},
        {"ortho_2d", R"({"task_type": "ortho_2d"})",
         [](const ProjectRecord& r) { EXPECT_EQ(r.taskType, "at_ortho"); }},
        {"reconstruction_3d", R"({"task_type": "reconstruction_3d"})",
         [](const ProjectRecord& r) { EXPECT_EQ(r.taskType, "at_ortho_mesh"); }},
        {"aerial_triangulation", R"({"task_type": "aerial_triangulation"})",
         [](const ProjectRecord& r) { EXPECT_EQ(r.taskType, "at"); }},
        {"no task type", "{}", [](const ProjectRecord& r) { EXPECT_EQ(r.taskType, "at_ortho_mesh"); }},
        {"older CRS scheme", R"({"crs_options": {"input_epsg": 4547, "output_epsg": 4326, "input_vertical": 1}})",
         [](const ProjectRecord& r) {
             // Without a scheme number, an output of 4326 beside a different input counts as not
             // chosen: the input's 4547 and its vertical setting move to the output. The input
             // then follows the POS store, and with none it is 4326. The note tells the user of
             // the change.
             EXPECT_EQ(r.outputEpsg, 4547);
             EXPECT_EQ(r.outputVertical, 1);
             EXPECT_EQ(r.inputEpsg, 4326);
             EXPECT_EQ(r.inputVertical, 0);
             EXPECT_TRUE(r.pendingNote.contains("EPSG:4547")) << r.pendingNote.toStdString();
             EXPECT_TRUE(r.pendingNote.startsWith("坐标系设置已按新规则迁移"));
         }},
        {"older scheme with an output CRS of its own",
         R"({"crs_options": {"input_epsg": 4547, "output_epsg": 4490}})",
         [](const ProjectRecord& r) {
             // An output other than 4326 is kept, so nothing is moved and no note is made.
             EXPECT_EQ(r.outputEpsg, 4490);
             EXPECT_TRUE(r.pendingNote.isEmpty());
         }},
        {"current scheme", R"({"crs_options": {"crs_schema": 2, "input_epsg": 4547, "output_epsg": 4326}})",
         [](const ProjectRecord& r) {
             // The same codes as in the migrated row, but scheme 2 marks them as deliberate, so
             // the output stays 4326. The stored input of 4547 is still ignored in favour of the
             // POS store.
             EXPECT_EQ(r.outputEpsg, 4326);
             EXPECT_EQ(r.inputEpsg, 4326);
             EXPECT_TRUE(r.pendingNote.isEmpty());
         }},
        {"oldest form: one legacy EPSG", R"({"recon_options": {"epsg": 32650}})",
         [](const ProjectRecord& r) {
             // The single code of the oldest form becomes the output code, here without a note.
             EXPECT_EQ(r.outputEpsg, 32650);
             EXPECT_EQ(r.inputEpsg, 4326);
             EXPECT_TRUE(r.pendingNote.isEmpty());
         }},
        {"camera overrides", R"({"camera_overrides": [
             {"group": "", "parameters": [1, 2]}, 7, {"parameters": [1]},
             {"group": "g1", "parameters": []},
             {"group": "g2", "parameters": [100.5, "x", 3], "lock_flags": 6}]})",
         [](const ProjectRecord& r) {
             // Entries without a group name and the bare 7 are dropped, while a group with no
             // parameters is kept. In g2 the "x" becomes 0.0 and is not skipped, so the 3 stays in
             // third place; missing lock flags count as 0.
             const QList<CameraOverride> expected{{"g1", {}, 0}, {"g2", {100.5, 0.0, 3.0}, 6}};
             EXPECT_EQ(r.cameraOverrides, expected);
         }},
        {"keys missing or of another type",
         R"({"images": ["/a.jpg", 5, "/b.jpg"], "pos_file": 3,
             "recon_options": {"osgb": "yes", "quality": "high", "ortho_cm_per_pixel": 1.75}})",
         [](const ProjectRecord& r) {
             // An entry that is not a string becomes an empty path and keeps its place in the
             // list.
             EXPECT_EQ(r.images, (QStringList{"/a.jpg", "", "/b.jpg"}));
             EXPECT_TRUE(r.posFile.isEmpty());
             // Without a name in the file, the name of the folder is used.
             EXPECT_EQ(r.name, "project");
             // A value of the wrong type is treated as missing, so "high" gives the default of 2.
             EXPECT_EQ(r.quality, 2);
             EXPECT_DOUBLE_EQ(r.orthoCmPerPixel, 1.75);
             // A missing switch does not always take the value of a new project: las and tile2d
             // are on in a new project but off here, while b3dm and geotiff are on in both. osgb
             // is off because "yes" is not a boolean.
             EXPECT_FALSE(r.osgb);
             EXPECT_FALSE(r.las);
             EXPECT_FALSE(r.tile2d);
             EXPECT_TRUE(r.b3dm);
             EXPECT_TRUE(r.geotiff);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        // The folder needs a fixed name, as the last row expects the project to be named after it.
        const QString folder = tmp.path() + "/project";
        ASSERT_TRUE(writeProject(folder, c.json));
        ProjectRecord r;
        // The rows that expect no note pass only if load() clears this one.
        r.pendingNote = QStringLiteral("stale");
        ASSERT_TRUE(r.load(folder));
        EXPECT_EQ(r.projectDir, QDir(folder).absolutePath());
        c.check(r);
    }
}

TEST(ProjectRecordLoad, TheCrsNoteComesOnceAndInputEpsgFollowsThePosStore)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(writeProject(tmp.path(), R"({"crs_options": {"input_epsg": 4547, "output_epsg": 4326}})"));
    ProjectRecord r = loaded(tmp.path());
    ASSERT_FALSE(r.pendingNote.isEmpty());
    // The store is written after the first load, so the 4549 can only come from what save() and
    // the second load() read.
    ASSERT_TRUE(writeFile(r.posJsonPath(), R"({"epsg": 4549})"));
    // Saving puts the migrated output and the scheme number into the file; the next load therefore
    // has nothing to migrate and makes no note.
    ASSERT_TRUE(r.save());

    const ProjectRecord again = loaded(tmp.path());
    EXPECT_TRUE(again.pendingNote.isEmpty());
    // The migrated output stays, while the input now follows the store.
    EXPECT_EQ(again.outputEpsg, 4547);
    EXPECT_EQ(again.inputEpsg, 4549);
}

TEST(ProjectRecordLoad, FailsAndTouchesNothingWithoutAJsonObject)
{
    struct Case {
        const char* name;
        const char* file;  // nullptr: no project file
        QByteArray json;
    } cases[] = {
        {"no project file", nullptr, {}},
        {"an array", "tessaly.project.json", "[1, 2]"},
        {"broken json", "project.vorn.json", R"({"name": )"},
        {"empty", "tessaly.project.json", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        if (c.file) {
            ASSERT_TRUE(writeProject(tmp.path(), c.json, c.file));
        }
        // A successful load moves both of these files, so finding them in place shows that the
        // project file is parsed before anything is moved. The row with the older file name
        // likewise shows that a broken file is not renamed.
        ASSERT_TRUE(writeFile(tmp.path() + "/pos.json", R"({"epsg": 4547})"));
        ASSERT_TRUE(writeFile(tmp.path() + "/task_spec.json", R"({"a": 1})"));
        // Hidden entries are included so that a newly made .kvcache folder would be noticed.
        const QStringList before = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        // The folder differs from the one being loaded, so a record changed before the failure
        // would show in projectDir.
        ProjectRecord r = everyFieldSet("/elsewhere");
        EXPECT_FALSE(r.load(tmp.path()));
        expectSameRecord(r, everyFieldSet("/elsewhere"));
        EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }
}

// ---- load: files on disk --------------------------------------------------------------------

TEST(ProjectRecordLoad, LegacyProjectFileIsRenamedUnlessACurrentOneExists)
{
    QTemporaryDir only;
    ASSERT_TRUE(writeProject(only.path(), R"({"name": "old"})", "project.vorn.json"));
    // Finding the file changes nothing; only load() renames it.
    EXPECT_EQ(findProjectFile(only.path()), only.path() + "/project.vorn.json");
    EXPECT_EQ(loaded(only.path()).name, "old");
    EXPECT_EQ(QDir(only.path()).entryList(QDir::Files), QStringList{"tessaly.project.json"});
    EXPECT_EQ(findProjectFile(only.path()), only.path() + "/tessaly.project.json");

    QTemporaryDir both;
    ASSERT_TRUE(writeProject(both.path(), R"({"name": "old"})", "project.vorn.json"));
    ASSERT_TRUE(writeProject(both.path(), R"({"name": "new"})"));
    EXPECT_EQ(loaded(both.path()).name, "new");
    // When both exist the current file is read, and the older one stays where it is.
    EXPECT_TRUE(QFileInfo::exists(both.path() + "/project.vorn.json"));

    QTemporaryDir none;
    EXPECT_TRUE(findProjectFile(none.path()).isEmpty());
}

TEST(ProjectRecordLoad, PosStoreMovesIntoTheCacheReplacingTheCachedOne)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(writeProject(tmp.path(), "{}"));
    ASSERT_TRUE(writeFile(tmp.path() + "/pos.json", R"({"epsg": 4547})"));
    // Both places hold a store with a different code, so the result shows which one survives: the
    // one beside the project file.
    ASSERT_TRUE(writeFile(tmp.path() + "/.kvcache/pos.json", R"({"epsg": 32650})"));
    const ProjectRecord r = loaded(tmp.path());
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/pos.json"));
    EXPECT_EQ(readFile(tmp.path() + "/.kvcache/pos.json"), QByteArray(R"({"epsg": 4547})"));
    // The code is read after the move; otherwise it would be the 32650 of the replaced store.
    EXPECT_EQ(r.inputEpsg, 4547);
}

TEST(ProjectRecordLoad, LegacyEngineFilesMoveToTheirCurrentNamesInTheWorkingDirectory)
{
    QTemporaryDir tmp;
    // Writing files here creates "internal", which makes it the working directory where load()
    // looks for the older files.
    const QString w = tmp.path() + "/internal";
    ASSERT_TRUE(writeProject(tmp.path(), "{}"));
    ASSERT_TRUE(writeFile(w + "/task_spec.json", R"({"working_dir": "/w"})"));
    ASSERT_TRUE(writeFile(w + "/task_at.json", R"({"task": "at"})"));
    ASSERT_TRUE(writeFile(w + "/task_opt_at.json", R"({"task": "old"})"));
    // Written in the scrambled form of current task files; readJsonFile() below reads that form
    // back.
    ASSERT_TRUE(writeFile(w + "/reconstruction02.json", encodeTaskText(R"({"task": "current"})")));
    ASSERT_TRUE(writeFile(w + "/task_r3d.json", "not json"));
    ASSERT_TRUE(writeFile(w + "/vornat.bin", "initial"));
    ASSERT_TRUE(writeFile(w + "/atresult.bin", "legacy"));
    ASSERT_TRUE(writeFile(w + "/kvat02.bin", "current"));
    ASSERT_TRUE(writeFile(w + "/optatroi.json", "roi"));
    ASSERT_TRUE(writeFile(w + "/optatpose.bin", "pose"));
    // Only the effect on the folder matters here, so the returned record is dropped.
    loaded(tmp.path());

    // Rewritten scrambled under the new name, the old one gone.
    const QByteArray task = readFile(w + "/task.json");
    // Plain JSON would begin with a brace, so its absence shows that the text was encoded and not
    // just moved.
    EXPECT_FALSE(task.trimmed().startsWith('{'));
    EXPECT_EQ(readJsonFile(w + "/task.json").object().value("working_dir").toString(), "/w");
    EXPECT_FALSE(QFileInfo::exists(w + "/task_spec.json"));
    EXPECT_EQ(readJsonFile(w + "/reconstruction01.json").object().value("task").toString(), "at");
    EXPECT_FALSE(readFile(w + "/reconstruction01.json").startsWith('{'));
    EXPECT_FALSE(QFileInfo::exists(w + "/task_at.json"));
    // The current file wins and the legacy one is dropped.
    EXPECT_EQ(readJsonFile(w + "/reconstruction02.json").object().value("task").toString(), "current");
    EXPECT_FALSE(QFileInfo::exists(w + "/task_opt_at.json"));
    // A legacy file that does not parse stays.
    EXPECT_EQ(readFile(w + "/task_r3d.json"), QByteArray("not json"));
    EXPECT_FALSE(QFileInfo::exists(w + "/reconstruction03.json"));
    // Results are renamed only when the new name is free.
    EXPECT_EQ(readFile(w + "/kvat01.bin"), QByteArray("initial"));
    EXPECT_FALSE(QFileInfo::exists(w + "/vornat.bin"));
    EXPECT_EQ(readFile(w + "/kvat02.bin"), QByteArray("current"));
    // Unlike a task file, an older result is kept when the current name is taken: both stay with
    // their contents unchanged.
    EXPECT_EQ(readFile(w + "/atresult.bin"), QByteArray("legacy"));
    // These two keep their names and only move into the cache folder.
    EXPECT_EQ(readFile(w + "/.kvcache/optatroi.json"), QByteArray("roi"));
    EXPECT_EQ(readFile(w + "/.kvcache/optatpose.bin"), QByteArray("pose"));
    EXPECT_FALSE(QFileInfo::exists(w + "/optatroi.json"));
    // Nothing lands beside the project file.
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/task.json"));
}

// ---- photographs ----------------------------------------------------------------------------

TEST(ProjectRecordImages, PathsAreAddedOnceAbsoluteAndInOrder)
{
    QTemporaryDir tmp;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(tmp.path()));
    // Read back and not taken from tmp.path(), as the two can differ when the temporary folder is
    // reached through a symbolic link.
    const QString cwd = QDir::currentPath();
    ProjectRecord r;
    // The first three spellings all reduce to one absolute path, so five inputs give three new
    // entries. Letter case is kept apart, which makes a.jpg and A.jpg two photographs. The files
    // need not exist.
    EXPECT_EQ(r.addImages({"img/b.jpg", "./img/../img/b.jpg", cwd + "/img/b.jpg", "img/a.jpg", "img/A.jpg"}), 3);
    EXPECT_EQ(r.images, (QStringList{cwd + "/img/b.jpg", cwd + "/img/a.jpg", cwd + "/img/A.jpg"}));
    // The result counts new entries only: the doubled slash is cleaned up, and both paths are
    // already listed.
    EXPECT_EQ(r.addImages({cwd + "//img/a.jpg", "img/b.jpg"}), 0);
    QDir::setCurrent(before);
}

TEST(ProjectRecordImages, TwentyThousandPhotographsAreAllKeptAndNoneTwice)
{
    // The running number makes every path unique, e.g. 8 gives /survey/flight1/TS_00008.JPG. The
    // paths are absolute and clean already, so the stored list must equal the input. Scanning the
    // list for each new path would cost about 200 million comparisons here.
    QStringList paths;
    for (int i = 0; i < 20000; ++i)
        paths.append(QStringLiteral("/survey/flight%1/TS_%2.JPG").arg(i % 7).arg(i, 5, 10, QLatin1Char('0')));
    ProjectRecord r;
    EXPECT_EQ(r.addImages(paths), 20000);
    EXPECT_EQ(r.images, paths);
    // Adding the whole list again finds every path present and leaves the size as it was.
    EXPECT_EQ(r.addImages(paths), 0);
    EXPECT_EQ(r.images.size(), 20000);
}

// ---- task types -----------------------------------------------------------------------------

TEST(ProjectRecordTaskType, MeshAndOrthoPredicates)
{
    // The last two rows show that an unlisted type is neither mesh nor ortho and that letter case
    // matters.
    struct Case {
        const char* type;
        bool mesh;
        bool ortho;
    } cases[] = {{"at", false, false},          {"at_ortho", false, true},     {"at_mesh", true, false},
                 {"at_ortho_mesh", true, true}, {"at_gaussian", false, false}, {"AT_MESH", false, false}};
    for (const Case& c : cases) {
        ProjectRecord r;
        r.taskType = QString::fromLatin1(c.type);
        EXPECT_EQ(r.isMeshTask(), c.mesh) << c.type;
        EXPECT_EQ(r.isOrthoTask(), c.ortho) << c.type;
    }
}

} // namespace
