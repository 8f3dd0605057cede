/*
 * Follows a project record on its way to the engine's task file. buildTaskSpec turns the record
 * into a JSON object, completeTaskSpec fills in what depends on the engine's location, and
 * writeTaskSpecFile stores the result as task.json in the working folder. The tests check each
 * step by itself, and the last one takes a project through creation, saving, loading and writing.
 */
#include "support/test_paths.h"

#include "core/project_record.h"
#include "common/task_files.h"
#include "core/task_spec.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using testing_support::readFile;
using testing_support::writeFile;

namespace {

// Supplies the bytes that writeTaskSpecFile takes, and readable text for a failed comparison.
QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// With every flag on, a product missing from the spec can only be due to the task type. The folder
// does not exist, so no file in it can add keys to the spec.
ProjectRecord allProductsWanted(const QString& type)
{
    ProjectRecord r;
    r.projectDir = QStringLiteral("/nonexistent/project");
    r.taskType = type;
    r.osgb = r.obj = r.las = r.b3dm = r.geotiff = r.tile2d = true;
    return r;
}

// The task type decides which group of products is possible: mesh types allow osgb, obj, las, b3dm
// and pnts, ortho types allow geotiff and tile_2D. An unknown type allows none, and xyz stays
// false throughout.
TEST(TaskSpecProducts, FollowTheTaskTypeAndTheFlags)
{
    struct Case {
        const char* type;
        bool mesh;
        bool ortho;
    } cases[] = {{"at", false, false},     {"at_gaussian", false, false}, {"at_ortho", false, true},
                 {"at_mesh", true, false}, {"at_ortho_mesh", true, true}, {"unknown", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const QJsonObject products = allProductsWanted(c.type).buildTaskSpec().value("products").toObject();
        const QJsonObject expected{{"osgb", c.mesh},    {"obj", c.mesh},       {"las", c.mesh},
                                   {"geotiff", c.ortho}, {"b3dm", c.mesh},     {"pnts", c.mesh},
                                   {"tile_2D", c.ortho}, {"xyz", false}};
        EXPECT_EQ(products, expected);
    }
}

// Uses the one type that allows both groups, so here the flags alone decide.
TEST(TaskSpecProducts, EachFlagCountsOnlyForItsOwnProduct)
{
    ProjectRecord r = allProductsWanted("at_ortho_mesh");
    r.osgb = r.obj = r.las = r.tile2d = false;
    r.b3dm = true;
    r.geotiff = true;
    // pnts has no flag of its own in this record and follows b3dm.
    const QJsonObject expected{{"osgb", false},   {"obj", false},  {"las", false},     {"geotiff", true},
                               {"b3dm", true},    {"pnts", true},  {"tile_2D", false}, {"xyz", false}};
    EXPECT_EQ(r.buildTaskSpec().value("products").toObject(), expected);
    r.b3dm = false;
    // The default of true would make a missing key fail, so this proves that pnts is present and
    // false.
    EXPECT_FALSE(r.buildTaskSpec().value("products").toObject().value("pnts").toBool(true));
}

TEST(TaskSpecKeys, CarryTheRecordsOptions)
{
    QTemporaryDir tmp;
    ProjectRecord r;
    r.projectDir = QDir(tmp.path()).absolutePath();
    r.name = QStringLiteral("河道");
    r.taskType = QStringLiteral("at_ortho");
    r.images = {"/img/1.jpg", "/img/2.jpg"};
    r.quality = 3;
    r.sceneMode = 1;
    r.rollingShutter = true;
    r.featureDensity = 1;
    r.matchMode = 2;
    r.atMode = 5;
    r.orthoCmPerPixel = 2.5;
    r.smartHoleFill = true;
    // The two codes differ on purpose: epsg in the spec must be the output's 4549, not the input's
    // 4547.
    r.inputEpsg = 4547;
    r.outputEpsg = 4549;
    // The record names a position file, but the project folder holds no pos.json, so the spec must
    // have no pos_file.
    r.posFile = QStringLiteral("/elsewhere/pos.txt");
    r.gcpFile = QStringLiteral("/elsewhere/gcp.txt");
    r.lastRunState = QStringLiteral("failed");

    const QJsonObject spec = r.buildTaskSpec();
    // The comparison is exact, so an extra key fails as much as a missing one; that is how gcpFile
    // and lastRunState are shown to stay out. "products" is copied from the spec itself and so is
    // not tested here, but in the product tests above.
    const QJsonObject expected{
        {"api_version", 1},
        {"function", "pack"},
        {"working_dir", r.projectDir},
        {"project_name", QStringLiteral("河道")},
        {"images", QJsonArray{"/img/1.jpg", "/img/2.jpg"}},
        {"resolution_level", 3},
        {"reconstruct_mode", 1},
        {"shutter_mode", 1},
        {"num_features", 40000},
        {"epsg", 4549},
        {"products", spec.value("products")},
        {"ext", QJsonObject{{"match_mode", 2},
                            {"at_mode", 5},
                            {"ortho_cm_per_pixel", 2.5},
                            {"water_flatten", false},
                            {"smart_hole_fill", true},
                            {"sheet_output", false}}},
    };
    EXPECT_EQ(spec, expected) << compact(spec).toStdString();
    // The engine is given a number, 1, although the record holds a bool.
    EXPECT_TRUE(spec.value("shutter_mode").isDouble());
    // The stage argument changes nothing.
    EXPECT_EQ(r.buildTaskSpec(QStringLiteral("r3d")), spec);

    // With the options off, the shutter mode is 0 and the feature count falls from 40000 to 20000.
    // The default of -1 tells a missing shutter_mode from a real 0.
    r.rollingShutter = false;
    r.featureDensity = 0;
    EXPECT_EQ(r.buildTaskSpec().value("shutter_mode").toInt(-1), 0);
    EXPECT_EQ(r.buildTaskSpec().value("num_features").toInt(), 20000);
}

TEST(TaskSpecKeys, OptionalKeysAppearOnlyWithTheirData)
{
    QTemporaryDir tmp;
    ProjectRecord r;
    r.projectDir = QDir(tmp.path()).absolutePath();
    EXPECT_FALSE(r.buildTaskSpec().contains("pos_file"));
    EXPECT_FALSE(r.buildTaskSpec().contains("camera_overrides"));

    // The pos.json in the project folder is what the spec points to; the imported file's own path,
    // set in the next line, does not appear.
    ASSERT_TRUE(writeFile(r.posJsonPath(), R"({"epsg": 4547})"));
    r.posFile = QStringLiteral("/imported/pos.txt");
    // The second camera has no parameters, yet it must still appear, with an empty array, and the
    // order of the list must be kept.
    r.cameraOverrides = {{"cam-a", {3600, 3600, 2000, 1500, 0.1, 0, 0, 0, 0}, 3}, {"cam-b", {}, 0}};
    const QJsonObject spec = r.buildTaskSpec();
    EXPECT_EQ(spec.value("pos_file").toString(), r.projectDir + "/.kvcache/pos.json");
    const QJsonArray expected{
        QJsonObject{{"group", "cam-a"}, {"parameters", QJsonArray{3600, 3600, 2000, 1500, 0.1, 0, 0, 0, 0}},
                    {"lock_flags", 3}},
        QJsonObject{{"group", "cam-b"}, {"parameters", QJsonArray{}}, {"lock_flags", 0}}};
    EXPECT_EQ(spec.value("camera_overrides").toArray(), expected);
}

// The two records differ only in the three fields set below, so equal specs prove that none of
// them is passed on.
TEST(TaskSpecKeys, HeightDatumAndInputCrsStayOutOfTheSpec)
{
    ProjectRecord a = allProductsWanted("at_mesh");
    ProjectRecord b = a;
    b.outputVertical = 1;
    b.inputEpsg = 4547;
    b.inputVertical = 2;
    EXPECT_EQ(a.buildTaskSpec(), b.buildTaskSpec());
}

// ---- task.json ------------------------------------------------------------------------------

TEST(TaskSpecFile, CompletesAndWritesTaskJsonScrambled)
{
    QTemporaryDir tmp;
    const QString w = tmp.path() + "/new/work";
    // A task_spec.json is put in the working folder beforehand, to show at the end that writing
    // task.json removes it.
    ASSERT_TRUE(writeFile(w + "/task_spec.json", "{}"));
    const QString engine = tmp.path() + "/bin/vorn-engine";
    // "at" and the empty gdal_folder are there to be replaced, while epsg must pass through
    // unchanged.
    const QJsonObject spec{{"working_dir", w}, {"task", "at"}, {"gdal_folder", ""}, {"epsg", 4547}};

    const TaskSpecWrite written = writeTaskSpecFile(compact(spec), engine);
    ASSERT_TRUE(written.ok) << written.message.toStdString();
    EXPECT_EQ(written.taskFilePath, w + "/task.json");
    // The stored text does not begin like a JSON object, so it has to be read through
    // readJsonFile, as in the next line.
    EXPECT_FALSE(readFile(written.taskFilePath).trimmed().startsWith('{'));
    const QJsonObject stored = readJsonFile(written.taskFilePath).object();
    EXPECT_EQ(stored.value("task").toString(), "all");
    // The folder is derived from the engine's path by putting "data" beside the program:
    // <tmp>/bin/vorn-engine gives <tmp>/bin/data. No engine file exists there, so the path alone
    // is enough.
    EXPECT_EQ(stored.value("gdal_folder").toString(), QDir(tmp.path()).absolutePath() + "/bin/data");
    EXPECT_EQ(stored.value("epsg").toInt(), 4547);
    EXPECT_FALSE(QFileInfo::exists(w + "/task_spec.json"));
}

// Only a string that is not empty counts as given; an empty one, a number or a missing key gets
// the folder beside the engine. The task becomes "all" in each case.
TEST(TaskSpecFile, GdalFolderIsKeptWhenGivenAndAddedOtherwise)
{
    struct Case {
        const char* name;
        QJsonValue given;
        QString expected;
    } cases[] = {
        {"given", QJsonValue("/opt/gdal"), "/opt/gdal"},
        {"empty", QJsonValue(""), "/opt/tessaly/data"},
        {"not a string", QJsonValue(7), "/opt/tessaly/data"},
        {"missing", QJsonValue(QJsonValue::Undefined), "/opt/tessaly/data"},
    };
    for (const Case& c : cases) {
        QJsonObject spec{{"working_dir", "/w"}};
        // Leaves the key out altogether for the "missing" case, which is not the same as giving it
        // an empty value.
        if (!c.given.isUndefined())
            spec.insert("gdal_folder", c.given);
        const QJsonObject done = completeTaskSpec(spec, "/opt/tessaly/vorn-engine");
        EXPECT_EQ(done.value("gdal_folder").toString(), c.expected) << c.name;
        EXPECT_EQ(done.value("task").toString(), "all") << c.name;
    }
}

TEST(TaskSpecFile, RefusesWithoutAWorkingDirectoryOrAWritablePlace)
{
    QTemporaryDir tmp;
    const TaskSpecWrite missing = writeTaskSpecFile(R"({"working_dir": "", "images": []})", "/opt/e/vorn-engine");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message, "任务规格缺少 working_dir");
    // Text that is not JSON has no working_dir either, so it is refused with the same message as
    // an empty one.
    const TaskSpecWrite notJson = writeTaskSpecFile("working_dir=/tmp", "/opt/e/vorn-engine");
    EXPECT_FALSE(notJson.ok);
    EXPECT_EQ(notJson.message, "任务规格缺少 working_dir");

    ASSERT_TRUE(writeFile(tmp.path() + "/plain-file", "x"));
    // The working folder would lie below a plain file, so it cannot be created and the write has
    // to fail without touching that file.
    const QString w = tmp.path() + "/plain-file/work";
    const TaskSpecWrite blocked =
        writeTaskSpecFile(compact(QJsonObject{{"working_dir", w}}), "/opt/e/vorn-engine");
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.message, QString("无法写入任务规格文件：%1").arg(w + "/task.json"));
    EXPECT_EQ(readFile(tmp.path() + "/plain-file"), QByteArray("x"));
}

TEST(TaskSpecFile, ProjectCreatedSavedReloadedAndWritten)
{
    QTemporaryDir tmp;
    // Made absolute first, because the paths in the spec are compared with it as text.
    const QString folder = QDir(tmp.path()).absolutePath() + "/survey";
    {
        ProjectRecord r;
        ASSERT_TRUE(r.initNew(folder, "Survey", "at_ortho_mesh"));
        r.addImages({folder + "/img/a.jpg", folder + "/img/b.jpg"});
        r.outputEpsg = 4549;
        r.quality = 1;
        r.obj = true;
        r.cameraOverrides = {{"g", {1, 2, 3, 4, 0, 0, 0, 0, 0}, 1}};
        // Written before the project is saved, so it is in place when the second record loads. The
        // test never sets posFile, yet the spec below has pos_file, which points to this file.
        ASSERT_TRUE(writeFile(r.posJsonPath(), R"({"epsg": 4547, "entries": []})"));
        ASSERT_TRUE(r.save());
    }
    // A new record after the first has gone out of scope, so what it knows can come only from the
    // project folder.
    ProjectRecord r;
    ASSERT_TRUE(r.load(folder));
    // The test never sets inputEpsg; the value comes from the epsg in pos.json.
    EXPECT_EQ(r.inputEpsg, 4547);
    const TaskSpecWrite written = writeTaskSpecFile(compact(r.buildTaskSpec("at")), tmp.path() + "/bin/vorn-engine");
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(written.taskFilePath, folder + "/task.json");

    const QJsonObject s = readJsonFile(written.taskFilePath).object();
    EXPECT_EQ(s.value("api_version").toInt(), 1);
    EXPECT_EQ(s.value("function").toString(), "pack");
    EXPECT_EQ(s.value("working_dir").toString(), folder);
    EXPECT_EQ(s.value("project_name").toString(), "Survey");
    EXPECT_EQ(s.value("images").toArray(), (QJsonArray{folder + "/img/a.jpg", folder + "/img/b.jpg"}));
    EXPECT_EQ(s.value("resolution_level").toInt(), 1);
    // For keys whose expected value is 0 the default is -1, so a missing key cannot pass for a
    // zero.
    EXPECT_EQ(s.value("reconstruct_mode").toInt(-1), 0);
    EXPECT_EQ(s.value("shutter_mode").toInt(-1), 0);
    EXPECT_EQ(s.value("num_features").toInt(), 20000);
    EXPECT_EQ(s.value("epsg").toInt(), 4549);
    EXPECT_EQ(s.value("pos_file").toString(), folder + "/.kvcache/pos.json");
    // The test switches on obj alone; the other flags are those the record had after initNew, and
    // the type allows both groups.
    const QJsonObject products{{"osgb", true}, {"obj", true},  {"las", true},     {"geotiff", true},
                               {"b3dm", true}, {"pnts", true}, {"tile_2D", true}, {"xyz", false}};
    EXPECT_EQ(s.value("products").toObject(), products);
    EXPECT_EQ(s.value("camera_overrides").toArray().size(), 1);
    EXPECT_EQ(s.value("ext").toObject().value("ortho_cm_per_pixel").toDouble(-1), 0.0);
    EXPECT_EQ(s.value("gdal_folder").toString(), QDir(tmp.path()).absolutePath() + "/bin/data");
    EXPECT_EQ(s.value("task").toString(), "all");
}

} // namespace
