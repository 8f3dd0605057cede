// Control points: the project store "gcp.json", the engine's "control_point.json" with its image
// keys from a real (scrambled) stage task file, and the text import.
#include "scene/gcp_set.h"

#include "common/task_files.h"
#include "scene/image_key_map.h"
#include "support/file_size_limit.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

using testing_support::readFile;
using testing_support::writeFile;

// Malformed bytes, or a root that is not an object, give an empty object, so a badly written file
// shows up as failed field checks in the caller.
QJsonObject parse(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// Leaves usage, horAcc and verAcc at GcpPoint's own defaults; a test that cares about them sets
// them afterwards.
GcpPoint point(const QString& id, double east, double north, double alt, QList<GcpObservation> marks = {})
{
    GcpPoint p;
    p.id = id;
    p.east = east;
    p.north = north;
    p.alt = alt;
    p.observations = marks;
    return p;
}

// A stage task file as the engine's pack step leaves it: scrambled, images with ids and paths.
QString writeStageTask(const QTemporaryDir& dir, const QJsonArray& images)
{
    // The name is fixed, so a second call with the same directory replaces the first task file.
    const QString path = dir.filePath("reconstruction01.json");
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not compile
    // in a function returning QString.
    EXPECT_TRUE(writeScrambledJson(path, QJsonDocument(QJsonObject{{"task", "at"}, {"image_meta_data", images}})));
    return path;
}

// A projected system is written as type 3 with north before east; a geographic one as type 2 with
// longitude before latitude. So east 500000.5 and north 4000000.25 come out as [4000000.25,
// 500000.5, 12.5], while 114.05, 22.55 keep their order. An empty system name falls back to
// "EPSG:" and the code.
TEST(ControlPointFile, AxisOrderFollowsTheKindOfSystem)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("control_point.json");
    struct Case {
        int epsg;
        bool geographic;
        const char* name;
        double east, north;
        int type;
        QJsonArray coordinate;
        const char* wkt;
    } cases[] = {
        {4547, false, "", 500000.5, 4000000.25, 3, {4000000.25, 500000.5, 12.5}, "EPSG:4547"},
        {4326, true, "WGS 84", 114.05, 22.55, 2, {114.05, 22.55, 12.5}, "WGS 84"},
    };
    // Both cases write to the same path, so the second also shows that an existing file is
    // replaced.
    for (const Case& c : cases) {
        GcpSet set;
        set.points = {point("G1", c.east, c.north, 12.5)};
        set.points[0].usage = 1;
        set.points[0].horAcc = 0.05;
        set.points[0].verAcc = 0.07;
        ASSERT_TRUE(set.writeControlPointFile(out, c.epsg, c.geographic, QString::fromUtf8(c.name), {}));
        const QByteArray bytes = readFile(out);
        // Works as a test for compact output because none of the strings written here holds a line
        // break or a comma or colon followed by a space; "WGS 84" has a plain space and passes.
        EXPECT_FALSE(bytes.contains('\n') || bytes.contains("\": ") || bytes.contains(", ")) << "written compact";
        const QJsonObject root = parse(bytes);
        const QJsonObject system = root["coordinate_system"].toObject();
        EXPECT_EQ(system["type"].toInt(), c.type);
        EXPECT_EQ(system["epsg_code"].toInt(), c.epsg);
        EXPECT_EQ(system["wkt"].toString(), QString::fromUtf8(c.wkt));
        const QJsonObject p = root["points"].toArray().at(0).toObject();
        EXPECT_EQ(p["coordinate"].toArray(), c.coordinate);
        EXPECT_EQ(p["id"].toString(), "G1");
        EXPECT_EQ(p["usage"].toInt(), 1);
        EXPECT_EQ(p["horizontalAccuracy"].toDouble(), 0.05);
        EXPECT_EQ(p["verticalAccuracy"].toDouble(), 0.07);
    }
}

// Marks are matched to the task file's images by normalised path, and a mark whose image has no
// key is dropped without failing the write.
TEST(ControlPointFile, MarksAreNamedByTheEnginesImageKeys)
{
    QTemporaryDir dir;
    const QString task = writeStageTask(dir, QJsonArray{
        QJsonObject{{"id", 12}, {"path", "D:\\Flight\\TS_0001.JPG"}},
        QJsonObject{{"id", "cam-b/0002"}, {"path", "/data/flight/TS_0002.jpg"}},
        QJsonObject{{"path", "/data/flight/TS_0003.jpg"}}, // no id: no key
    });
    const ImageKeyMap keys = readImageKeyMap(task);

    GcpSet set;
    // Of A's four marks two survive, in their original order. The first matches image 12 despite
    // slashes and letter case, the last matches "cam-b/0002" despite the "./" step. TS_0009 is not
    // in the task file and TS_0003 has no id there. B loses its single mark and C never had one.
    set.points = {point("A", 1, 2, 3,
                        {{"d:/flight/ts_0001.jpg", 10.5, 20.5},
                         {"/data/elsewhere/TS_0009.jpg", 1, 1},
                         {"/data/flight/TS_0003.jpg", 5, 5},
                         {"/DATA/flight/./TS_0002.JPG", 30, 40}}),
                  point("B", 4, 5, 6, {{"/data/elsewhere/TS_0009.jpg", 1, 1}}),
                  point("C", 7, 8, 9)};
    set.points[2].usage = 2; // unused points are written too
    const QString out = dir.filePath("control_point.json");
    ASSERT_TRUE(set.writeControlPointFile(out, 4547, false, "CGCS2000 / 3-degree Gauss-Kruger CM 114E", keys));
    const QJsonArray points = parse(readFile(out))["points"].toArray();
    ASSERT_EQ(points.size(), 3);

    const QJsonObject a = points[0].toObject();
    // The numeric id 12 of the task file is written as the string "12"; string ids go through as
    // they are.
    EXPECT_EQ(a["observations"].toArray(),
              (QJsonArray{QJsonObject{{"id", "12"}, {"uv", QJsonArray{10.5, 20.5}}},
                          QJsonObject{{"id", "cam-b/0002"}, {"uv", QJsonArray{30, 40}}}}));
    EXPECT_EQ(a["imgKeys"].toArray(), (QJsonArray{"12", "cam-b/0002"}));
    // The isArray checks matter: toArray() on a missing key also gives an empty array, so
    // emptiness alone would not show that the key was written.
    for (int i : {1, 2}) {
        const QJsonObject p = points[i].toObject();
        EXPECT_TRUE(p["observations"].isArray() && p["observations"].toArray().isEmpty());
        EXPECT_TRUE(p["imgKeys"].isArray() && p["imgKeys"].toArray().isEmpty());
    }
    EXPECT_EQ(points[2].toObject()["usage"].toInt(), 2);
}

TEST(ImageKeyMap, KeysByPathFromTheStageTaskFile)
{
    QTemporaryDir dir;
    // Of these eight entries two keys remain. Whole-number ids turn into decimal strings and
    // non-empty strings are kept. Entries with a missing, fractional or empty id, with no path, or
    // that are not objects are passed over without spoiling the rest.
    const QString task = writeStageTask(dir, QJsonArray{
        QJsonObject{{"id", 12}, {"path", "C:\\A\\x.jpg"}},
        QJsonObject{{"id", 13}, {"path", "c:/a/X.JPG"}}, // same photograph: the later key wins
        QJsonObject{{"id", "s7"}, {"path", "/b/y.jpg"}},
        QJsonObject{{"path", "/b/no-id.jpg"}},
        QJsonObject{{"id", 2.5}, {"path", "/b/fraction.jpg"}},
        QJsonObject{{"id", ""}, {"path", "/b/empty-id.jpg"}},
        QJsonObject{{"id", 3}},
        QJsonValue("not an object"),
    });
    const ImageKeyMap keys = readImageKeyMap(task);
    // The stored path is the normalised one, lower case with forward slashes, so lookups have to
    // normalise their path the same way first.
    EXPECT_EQ(keys, (ImageKeyMap{{"c:/a/x.jpg", "13"}, {"/b/y.jpg", "s7"}}));
    EXPECT_EQ(readImageKeyMapFromBytes(readFile(task)), keys);

    const QString plain = dir.filePath("plain.json");
    // An unscrambled file is read as well, and id 0 is a real key, "0", not a sign for a missing
    // id.
    ASSERT_TRUE(writeFile(plain, R"({"image_meta_data":[{"id":0,"path":"/z.jpg"}]})"));
    EXPECT_EQ(readImageKeyMap(plain), (ImageKeyMap{{"/z.jpg", "0"}}));
    // A root that is not an object and a file that does not exist both end as an empty map, so the
    // caller cannot tell them apart from a task without images.
    ASSERT_TRUE(writeFile(plain, "[1,2]"));
    EXPECT_TRUE(readImageKeyMap(plain).isEmpty());
    EXPECT_TRUE(readImageKeyMap(dir.filePath("missing.json")).isEmpty());
}

TEST(GcpStore, SaveThenLoadGivesEveryValueBack)
{
    QTemporaryDir dir;
    GcpSet set;
    // The set holds an empty id and "G1" twice on purpose: the store keeps points by position and
    // neither merges nor rejects them. The backslashes of the first mark's path must also come
    // back untouched, since paths are normalised for comparing and not for storing.
    set.points = {point("G1", 500000.125, 4000000.875, -3.25, {{"C:\\p\\a.jpg", 1.5, 2.25}, {"/p/b.jpg", 0, 4000}}),
                  point("", 1, 2, 3), point("G1", 0, 0, 0)};
    set.points[1].usage = 2;
    set.points[1].horAcc = 0.5;
    set.points[1].verAcc = 0.25;
    const QString path = dir.filePath("gcp.json");
    ASSERT_TRUE(set.save(path));
    EXPECT_TRUE(readFile(path).contains("\n    ")) << "written indented";

    // Starts with a stale point to show that load replaces the list; appending would give four
    // points instead of three.
    GcpSet back;
    back.points = {point("stale", 9, 9, 9)};
    ASSERT_TRUE(back.load(path));
    GcpSet fromBytes;
    ASSERT_TRUE(fromBytes.loadFromBytes(readFile(path)));
    EXPECT_EQ(fromBytes.points.size(), set.points.size());
    // A root that is an array is refused, and the three points read just before are cleared along
    // with it.
    EXPECT_FALSE(fromBytes.loadFromBytes("[1, 2]"));
    EXPECT_TRUE(fromBytes.points.isEmpty());
    // ASSERT, because the loop below indexes both lists and would run past the end of a shorter
    // one.
    ASSERT_EQ(back.points.size(), set.points.size());
    for (int i = 0; i < set.points.size(); ++i) {
        const GcpPoint& a = set.points[i];
        const GcpPoint& b = back.points[i];
        EXPECT_EQ(b.id, a.id);
        // Exact comparison is intended: coordinates must survive the trip through text bit for
        // bit, without rounding to some number of decimals.
        EXPECT_EQ(b.east, a.east);
        EXPECT_EQ(b.north, a.north);
        EXPECT_EQ(b.alt, a.alt);
        EXPECT_EQ(b.usage, a.usage);
        EXPECT_EQ(b.horAcc, a.horAcc);
        EXPECT_EQ(b.verAcc, a.verAcc);
        ASSERT_EQ(b.observations.size(), a.observations.size());
        for (int j = 0; j < a.observations.size(); ++j) {
            EXPECT_EQ(b.observations[j].imagePath, a.observations[j].imagePath);
            EXPECT_EQ(b.observations[j].u, a.observations[j].u);
            EXPECT_EQ(b.observations[j].v, a.observations[j].v);
        }
    }
}

TEST(GcpStore, MissingAndMistypedValuesReadAsDefaults)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("gcp.json");
    // Values are not converted between types: north "2" is a string and reads as 0, id 5 is a
    // number and reads as empty, usage 1.5 is not whole and reads as 0. List entries that are not
    // objects, the 7 and "junk", still become default entries, so the counts stay 2 and 4 and
    // later entries keep their index.
    ASSERT_TRUE(writeFile(path, R"({"points":[
        {"id":"A","east":1,"north":"2","observations":[{"image":"/a.jpg","u":3},7]},
        {"id":5,"usage":1.5,"hor_acc":"x"},
        {"usage":1},
        "junk"]})"));
    GcpSet set;
    ASSERT_TRUE(set.load(path));
    ASSERT_EQ(set.points.size(), 4);
    const GcpPoint& a = set.points[0];
    EXPECT_EQ(a.id, "A");
    EXPECT_EQ(a.east, 1.0);
    EXPECT_EQ(a.north, 0.0);
    EXPECT_EQ(a.usage, 0);
    // The accuracies default to 0.02 horizontal and 0.03 vertical, not to zero, both when the key
    // is missing and when it has the wrong type, as in the second point.
    EXPECT_EQ(a.horAcc, 0.02);
    EXPECT_EQ(a.verAcc, 0.03);
    ASSERT_EQ(a.observations.size(), 2);
    EXPECT_EQ(a.observations[0].u, 3.0);
    EXPECT_EQ(a.observations[0].v, 0.0);
    EXPECT_TRUE(a.observations[1].imagePath.isEmpty());
    EXPECT_TRUE(set.points[1].id.isEmpty());
    EXPECT_EQ(set.points[1].usage, 0);
    EXPECT_EQ(set.points[1].horAcc, 0.02);
    EXPECT_EQ(set.points[2].usage, 1);
    EXPECT_TRUE(set.points[3].id.isEmpty());

    // An array root, broken JSON and an empty file all make load return false and leave the set
    // empty. A caller that wants to keep its points after a failed load has to load into a
    // separate GcpSet.
    for (const QByteArray& bad : {QByteArray("[]"), QByteArray("{broken"), QByteArray()}) {
        ASSERT_TRUE(writeFile(path, bad));
        set.points = {point("kept?", 1, 1, 1)};
        EXPECT_FALSE(set.load(path)) << bad.constData();
        EXPECT_TRUE(set.points.isEmpty());
    }
    set.points = {point("kept?", 1, 1, 1)};
    EXPECT_FALSE(set.load(dir.filePath("missing.json")));
    EXPECT_TRUE(set.points.isEmpty());
    // An object without "points" counts as a valid, empty store, so the return value is what
    // separates it from the failures above.
    ASSERT_TRUE(writeFile(path, R"({"other":1})"));
    EXPECT_TRUE(set.load(path));
    EXPECT_TRUE(set.points.isEmpty());
}

using testing_support::FileSizeLimit;

TEST(GcpStore, AFailedWriteLeavesThePreviousFileWhole)
{
    QTemporaryDir dir;
    const QString gcp = dir.filePath("gcp.json");
    const QString cp = dir.filePath("control_point.json");
    // The old contents need not be JSON, as they are merely compared byte for byte after the
    // failed writes.
    ASSERT_TRUE(writeFile(gcp, "previous gcp"));
    ASSERT_TRUE(writeFile(cp, "previous cp"));
    GcpSet set;
    // Two hundred points with a mark apiece make both files far larger than the 256 bytes allowed
    // below, so the writes have to break off midway.
    for (int i = 0; i < 200; ++i)
        set.points.append(point(QStringLiteral("P%1").arg(i), i, i, i, {{"/a.jpg", 1, 2}}));
    {
        // The limit lives in its own block so that it is gone before the files are read back and
        // before the save at the end, which must succeed.
        FileSizeLimit limit(256);
        EXPECT_FALSE(set.save(gcp));
        EXPECT_FALSE(set.writeControlPointFile(cp, 4547, false, {}, {{"/a.jpg", "1"}}));
    }
    EXPECT_EQ(readFile(gcp), "previous gcp");
    EXPECT_EQ(readFile(cp), "previous cp");
    // A missing parent folder is a failure; neither writer creates it.
    EXPECT_FALSE(set.save(dir.filePath("no/such/folder/gcp.json")));
    EXPECT_FALSE(set.writeControlPointFile(dir.filePath("no/such/folder/cp.json"), 4547, false, {}, {}));
    // The same path can be saved normally after the failure, and the failed writes took no points
    // from the set.
    EXPECT_TRUE(set.save(gcp));
    EXPECT_EQ(set.points.size(), 200);
}

TEST(GcpTextImport, MixedSeparatorsHeaderAndBadRows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("gcp.txt");
    // Covers a leading UTF-8 byte order mark, comma, semicolon, tab and runs of blanks as
    // separators, line ends of CRLF, LF and a lone CR, and a last line with no end. When editing
    // the header, mind that a C++ hex escape takes in all hex digits after it: "name" is fine
    // after \xBF, but a word starting with a to f would be swallowed.
    ASSERT_TRUE(writeFile(path, "\xEF\xBB\xBFname,E,N,H\r\n"
                                "P1,100.5,200.5,10\r\n"
                                "P2;1;2;3\n"
                                "   P3 101\t 201   11  \r"
                                "P4,abc,2,3\n"
                                "P5,1,2\n"
                                "P6,,7,8,9\n"      // the empty east cell keeps its column
                                "P7\t\t7\t8\t9\n"  // so does an empty tab-separated cell
                                ",1,2,3\n"
                                "\n"
                                "P8\t1.5\t2.5\t3.5"));
    GcpSet set;
    // The braces give the zero-based columns of name, east, north and height, then the number of
    // rows to skip. The result counts accepted rows: P1, P2, P3 and P8. P4 has no number for east,
    // P5 has no height, P6 and P7 have an empty east cell, one row has no name and one is blank.
    EXPECT_EQ(set.importText(path, {0, 1, 2, 3, 1}), 4);
    ASSERT_EQ(set.points.size(), 4);
    const struct {
        const char* id;
        double e, n, h;
    } expected[] = {{"P1", 100.5, 200.5, 10}, {"P2", 1, 2, 3}, {"P3", 101, 201, 11}, {"P8", 1.5, 2.5, 3.5}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(set.points[i].id, expected[i].id);
        EXPECT_EQ(set.points[i].east, expected[i].e);
        EXPECT_EQ(set.points[i].north, expected[i].n);
        EXPECT_EQ(set.points[i].alt, expected[i].h);
        EXPECT_EQ(set.points[i].usage, 0);
        EXPECT_EQ(set.points[i].horAcc, 0.02);
        EXPECT_EQ(set.points[i].verAcc, 0.03);
    }
    // The header is a row like any other when not skipped, and fails as a number.
    GcpSet again;
    // Still 4 with nothing skipped, because "E" in the east column is not a number and the header
    // is dropped as a bad row.
    EXPECT_EQ(again.importText(path, {0, 1, 2, 3, 0}), 4);
    // The same rows from the bytes in memory.
    GcpSet fromBytes;
    EXPECT_EQ(fromBytes.importTextFromBytes(readFile(path), {0, 1, 2, 3, 1}), 4);
    ASSERT_EQ(fromBytes.points.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fromBytes.points[i].id, set.points[i].id);
        EXPECT_EQ(fromBytes.points[i].north, set.points[i].north);
    }
}

// Importing over an existing set matches rows by name: a known name gets new coordinates and keeps
// its usage, accuracies and marks, while an unknown one is appended.
TEST(GcpTextImport, KnownNamesUpdateOnlyTheirCoordinates)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cass.dat");
    // The CASS layout: name, code, east, north, height.
    ASSERT_TRUE(writeFile(path, "G1,,500001,4000001,21\nG9,,1,2,3\n"));
    GcpSet set;
    set.points = {point("G1", 5, 5, 5, {{"/a.jpg", 1, 2}}), point("g9", 0, 0, 0)};
    set.points[0].usage = 1;
    set.points[0].horAcc = 0.1;
    set.points[0].verAcc = 0.2;
    // The count covers updated and added rows alike: G1 is updated and G9 added, giving 2. Column
    // 1, the empty code cell, is not read, so it does not make the row bad.
    EXPECT_EQ(set.importText(path, {0, 2, 3, 4, 0}), 2);
    ASSERT_EQ(set.points.size(), 3); // "G9" is not "g9"
    const GcpPoint& g1 = set.points[0];
    EXPECT_EQ(g1.east, 500001.0);
    EXPECT_EQ(g1.north, 4000001.0);
    EXPECT_EQ(g1.alt, 21.0);
    EXPECT_EQ(g1.usage, 1);
    EXPECT_EQ(g1.horAcc, 0.1);
    EXPECT_EQ(g1.verAcc, 0.2);
    EXPECT_EQ(g1.observations.size(), 1);
    EXPECT_EQ(set.points[2].id, "G9");

    // A file that cannot be read gives -1, which keeps it apart from a file with no usable rows.
    // Unlike a failed load, it leaves the points in place.
    EXPECT_EQ(set.importText(dir.filePath("missing.txt"), {0, 1, 2, 3, 0}), -1);
    EXPECT_EQ(set.points.size(), 3);
}

// Both the stored path and the one searched for are normalised, and the result is an index into
// observations, or -1.
TEST(GcpObservations, FoundByImagePathKey)
{
    // The second and third marks have the same key, "/data/b.jpg", so the search for
    // "/data/./B.JPG" must give the first of them, index 1.
    const GcpPoint p = point("A", 0, 0, 0, {{"C:\\Flight\\A.JPG", 1, 1}, {"/data/b.jpg", 2, 2}, {"/data/B.jpg", 3, 3}});
    EXPECT_EQ(p.findObservation("c:/flight/a.jpg"), 0);
    EXPECT_EQ(p.findObservation("/data/./B.JPG"), 1);
    EXPECT_EQ(p.findObservation("/data/c.jpg"), -1);
    EXPECT_EQ(GcpPoint().findObservation("/data/b.jpg"), -1);
}

} // namespace
