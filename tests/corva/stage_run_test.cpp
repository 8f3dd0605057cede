// Running the stages on the sample flight: the triangulation results read back as the studio
// reads them, the quality file, the XML export, the reconstruction products, and the run's
// behaviour (callbacks, stop, the run hooks, the last-result record).
#include "corva_test_support.h"

#include "geo_frame.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using corva_test::ScopedEnv;
using corva_test::specFor;
using nlohmann::json;

namespace {

// The binary result as the studio reads it: little-endian fields in the documented order.
struct BinResult {
    // Stays false on an early return; readBinary sets it at the end, when all fields fitted and no
    // byte was left over.
    bool ok = false;
    int cameras = 0;
    // The camera fields hold the first camera of the file, whatever the count says.
    double focal = 0, cx = 0, cy = 0;
    int width = 0, height = 0;
    double lat = 0, lon = 0;
    struct Photo {
        int id = 0;
        std::string path;
        // R is stored by rows and turns world axes into camera axes; c is the camera centre in
        // metres east, north and up of lat and lon, with the file's offset already added.
        double R[9] = {};
        double c[3] = {};
    };
    std::vector<Photo> photos;
    std::vector<std::array<double, 3>> points;
    std::vector<std::array<int, 3>> colours;
    struct Obs {
        // Zero-based places in photos and points, not photograph ids.
        int photo, point;
        double x, y;
    };
    std::vector<Obs> obs;
};

// Reads the bytes from front to back. A failure sticks: after one read past the end, ok is false
// and each later read gives zeros, so a caller may read a whole record and check ok once.
class Reader {
public:
    explicit Reader(QByteArray b) : bytes(std::move(b)) {}
    bool ok = true;
    QByteArray take(int n)
    {
        // A negative length can come from a damaged length field. The failed read still returns n
        // zero bytes, because i32 and f64 index their bytes without a check.
        if (!ok || n < 0 || pos + n > bytes.size()) {
            ok = false;
            return QByteArray(std::max(n, 0), '\0');
        }
        QByteArray r = bytes.mid(pos, n);
        pos += n;
        return r;
    }
    int32_t i32()
    {
        const QByteArray b = take(4);
        uint32_t u = 0;
        // Each byte goes through uint8_t first, since a plain char of 0x80 or more may be negative
        // and would set the higher bits too. The bytes 01 02 00 00 give 1 + 2 * 256 = 513.
        for (int k = 0; k < 4; ++k)
            u |= uint32_t(uint8_t(b[k])) << (8 * k);
        return int32_t(u);
    }
    double f64()
    {
        const QByteArray b = take(8);
        uint64_t u = 0;
        for (int k = 0; k < 8; ++k)
            u |= uint64_t(uint8_t(b[k])) << (8 * k);
        double d;
        // Copies the bit pattern into the double; a cast would convert the integer's value
        // instead.
        std::memcpy(&d, &u, 8);
        return d;
    }
    bool atEnd() const { return pos == bytes.size(); }

private:
    QByteArray bytes;
    int pos = 0;
};

// Walks the file in its fixed order: signature, cameras, frame and offset, photographs, points,
// observations. Fields that the tests do not use are still read, because each one moves the
// position for the next.
BinResult readBinary(const QString& path)
{
    BinResult r;
    Reader in(testing_support::readFile(path));
    if (in.take(8) != "VORNHEAD")
        return r;
    in.take(1 + 192);
    r.cameras = in.i32();
    for (int i = 0; i < r.cameras; ++i) {
        // One camera takes 92 bytes: an int, eleven doubles and two ints. The reads must keep this
        // order even where the value is dropped.
        in.i32();
        const double f = in.f64();
        in.f64();
        const double cx = in.f64(), cy = in.f64();
        for (int k = 0; k < 6; ++k)
            in.f64();
        const int w = in.i32(), h = in.i32();
        if (i == 0)
            r.focal = f, r.cx = cx, r.cy = cy, r.width = w, r.height = h;
    }
    // A value other than 0 here ends the reading with ok still false, since what follows is read
    // for this one case only.
    if (in.i32() != 0)
        return r;
    r.lat = in.f64();
    r.lon = in.f64();
    in.f64();
    // Items in a braced list are evaluated from left to right, so the three reads come in file
    // order. Function arguments would not promise that.
    const double off[3] = {in.f64(), in.f64(), in.f64()};
    const int photos = in.i32();
    // The count comes from the file, so the loop also stops at the first failed read and does not
    // run on through a damaged count.
    for (int i = 0; i < photos && in.ok; ++i) {
        BinResult::Photo p;
        const int number = in.i32();
        // Both strings are stored as a length followed by that many bytes; the inner read takes
        // the length before the outer one takes the text.
        const QByteArray key = in.take(in.i32());
        p.path = in.take(in.i32()).toStdString();
        in.i32();
        // Twelve doubles form a 3 by 4 matrix by rows: the rotation in columns 0 to 2 and the
        // translation t in column 3, at m[3], m[7] and m[11].
        double m[12];
        for (double& v : m)
            v = in.f64();
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                p.R[3 * a + b] = m[4 * a + b];
        // The file stores t and not the centre, which is -(R transposed * t). With no rotation and
        // t = (-1, -2, -3) the centre is (1, 2, 3). The offset is added here and to the points
        // below, so that both share one frame.
        for (int j = 0; j < 3; ++j)
            p.c[j] = -(m[j] * m[3] + m[4 + j] * m[7] + m[8 + j] * m[11]) + off[j];
        bool numeric = false;
        const int fromKey = QString::fromLatin1(key).toInt(&numeric);
        // The key is the photograph's id when it reads as a number, so "15" gives 15; otherwise
        // the stored number is used.
        p.id = numeric ? fromKey : number;
        in.take(40);
        // A non-zero flag means that 40 more bytes follow. Missing them would shift all the later
        // fields.
        if (in.i32() != 0)
            in.take(40);
        r.photos.push_back(p);
    }
    const int points = in.i32();
    for (int i = 0; i < points && in.ok; ++i) {
        r.points.push_back({in.f64() + off[0], in.f64() + off[1], in.f64() + off[2]});
        const QByteArray c = in.take(3);
        r.colours.push_back({uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])});
    }
    const int obs = in.i32();
    for (int i = 0; i < obs && in.ok; ++i) {
        BinResult::Obs o;
        o.photo = in.i32();
        o.point = in.i32();
        o.x = in.f64();
        o.y = in.f64();
        r.obs.push_back(o);
    }
    // Bytes left over count as a failure too, so a field that this reader does not know of is
    // noticed.
    r.ok = in.ok && in.atEnd();
    return r;
}

// What a run reported through its callbacks.
struct Recorder {
    // The callbacks are plain functions without a context argument, so their lambdas cannot
    // capture and reach the recorder through this pointer. One recorder is active at a time: the
    // one whose table() was called last, and it has to outlive the run.
    static Recorder* current;
    std::mutex m;
    std::vector<std::string> messages;
    // The step and the overall fraction; the callback's middle value is dropped.
    std::vector<std::pair<int, float>> progress;
    std::set<std::thread::id> progressThreads;
    int blocks = 0;
    // -1 until the finish callback has come, so a run that never calls it cannot pass for one that
    // ended with a code.
    int finished = -1;
    RunCallbacks table()
    {
        current = this;
        RunCallbacks cb {};
        cb.progress = [](int step, float, float total) {
            std::lock_guard<std::mutex> l(current->m);
            current->progress.push_back({step, total});
            current->progressThreads.insert(std::this_thread::get_id());
        };
        cb.message = [](const char* t) {
            std::lock_guard<std::mutex> l(current->m);
            current->messages.push_back(t ? t : "");
        };
        cb.block = [](const char*, int, int) {
            std::lock_guard<std::mutex> l(current->m);
            ++current->blocks;
        };
        cb.taskFinish = [](int code) { current->finished = code; };
        return cb;
    }
    // Looks for a whole message, not a part of one. It takes the lock because messages may arrive
    // from the run's threads.
    bool said(const std::string& text)
    {
        std::lock_guard<std::mutex> l(m);
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
};
Recorder* Recorder::current = nullptr;

// The record is that of the latest run, so a test reads it straight after the run it is about.
std::string lastResult()
{
    const auto a = corva_test::fetchText([](char* b, uint32_t c, int* l) { return vorn_get_last_result(b, c, l); });
    return a.bytes;
}

// The flight is shared by the suite, but each test gets a new working directory. Stages leave
// files that later stages read, and a result left by another test could hide a stage that wrote
// nothing.
class StageRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        images = corva_test::sharedSampleFlight();
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override
    {
        ASSERT_EQ(images.size(), 30u);
        work = new QTemporaryDir;
        wd = (work->path() + "/internal").toStdString();
    }
    void TearDown() override { delete work; }

    std::string packed(const std::string& stage, const json& extra = json::object())
    {
        // update replaces whole top-level keys and does not merge inside them, so a test that
        // passes products has to list all the ones it cares about.
        json spec = specFor(wd, images, stage);
        spec.update(extra);
        const auto a = corva_test::packText(spec);
        EXPECT_EQ(a.fillCode, 11000) << stage;
        return a.bytes;
    }
    // Blocks until the run ends, which lets the callback table and the local stop flag live on
    // this stack frame. Without a stop flag from the test the run gets one that stays 0.
    int run(const std::string& text, Recorder& rec, int* stop = nullptr)
    {
        const RunCallbacks cb = rec.table();
        int localStop = 0;
        return vorn_run(text.c_str(), &cb, stop ? stop : &localStop);
    }
    QString file(const char* rel) const { return QString::fromStdString(wd) + "/" + rel; }

    static QTemporaryDir* dir;
    static std::vector<std::string> images;
    QTemporaryDir* work = nullptr;
    std::string wd;
};
QTemporaryDir* StageRun::dir = nullptr;
std::vector<std::string> StageRun::images;

TEST_F(StageRun, TriangulationPosesEveryPhotoAtItsGnssPositionLookingDown)
{
    Recorder rec;
    const std::string task = packed("at");
    ASSERT_EQ(run(task, rec), 11000);
    const BinResult r = readBinary(file("kvat01.bin"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.cameras, 1);
    EXPECT_NEAR(r.focal, 912.0, 1e-6);
    EXPECT_EQ(r.width, 1368);
    EXPECT_NEAR(r.lat, 22.55, 1e-6);
    EXPECT_NEAR(r.lon, 114.05, 1e-6);
    ASSERT_EQ(r.photos.size(), 30u);
    const json t = json::parse(task);
    for (std::size_t i = 0; i < r.photos.size(); ++i) {
        const auto& p = r.photos[i];
        const json& img = t["image_meta_data"][i];
        EXPECT_EQ(p.id, img["id"].get<int>());
        EXPECT_EQ(p.path, img["path"].get<std::string>());
        const json& pos = img["meta_data"]["pos"];
        // The task holds latitude, longitude and height, the result metres about its own origin,
        // so the position is converted with the result's origin before the two are compared.
        const corva::Enu e = corva::geodeticToEnu({pos[0].get<double>(), pos[1].get<double>(), pos[2].get<double>()}, r.lat, r.lon);
        EXPECT_NEAR(p.c[0], e.e, 0.05);
        EXPECT_NEAR(p.c[1], e.n, 0.05);
        EXPECT_NEAR(p.c[2], e.u, 0.05);
        // Up is counted from height zero and not from the ground: a photograph at 120 m has 120
        // here, although the ground lies at 20.
        EXPECT_NEAR(p.c[2], 120.0, 0.1);
        EXPECT_LT(p.R[8], -0.999); // the camera's z axis points down
    }
}

TEST_F(StageRun, TiePointsLieOnTheGroundAndTheirObservationsReproject)
{
    Recorder rec;
    ASSERT_EQ(run(packed("at"), rec), 11000);
    const BinResult r = readBinary(file("kvat01.bin"));
    ASSERT_TRUE(r.ok);
    // Without this, an empty result would pass the loops below, which check nothing when there are
    // no points.
    ASSERT_GT(r.points.size(), 1000u);
    std::vector<int> seen(r.points.size(), 0);
    double worst = 0;
    for (const auto& o : r.obs) {
        ASSERT_GE(o.photo, 0);
        ASSERT_LT(o.photo, static_cast<int>(r.photos.size()));
        ASSERT_GE(o.point, 0);
        ASSERT_LT(o.point, static_cast<int>(r.points.size()));
        ++seen[static_cast<std::size_t>(o.point)];
        const auto& p = r.photos[static_cast<std::size_t>(o.photo)];
        const auto& X = r.points[static_cast<std::size_t>(o.point)];
        const double d[3] = {X[0] - p.c[0], X[1] - p.c[1], X[2] - p.c[2]};
        // Depth along the viewing axis. It must be positive, or the point would lie behind the
        // camera, and it is checked before it divides.
        const double z = p.R[6] * d[0] + p.R[7] * d[1] + p.R[8] * d[2];
        ASSERT_GT(z, 1e-6);
        // A pinhole projection without distortion. From 100 m above, a point straight below falls
        // on the centre, 684, and one 10 m to the side is shifted by 912 * 10 / 100 = 91.2 px.
        const double u = r.focal * (p.R[0] * d[0] + p.R[1] * d[1] + p.R[2] * d[2]) / z + r.cx;
        const double v = r.focal * (p.R[3] * d[0] + p.R[4] * d[1] + p.R[5] * d[2]) / z + r.cy;
        worst = std::max(worst, std::hypot(u - o.x, v - o.y));
        EXPECT_TRUE(o.x >= 0 && o.x < r.width && o.y >= 0 && o.y < r.height);
    }
    EXPECT_LT(worst, 1.0);
    // One ray gives a direction but no depth, so a tie point needs at least two observations.
    for (int n : seen)
        EXPECT_GE(n, 2);
    for (const auto& X : r.points)
        EXPECT_NEAR(X[2], 20.0, 6.0); // on the ground 100 m below the flight
}

TEST_F(StageRun, RefinedTriangulationUsesControlPointsAndMovesTheBlockSlightly)
{
    Recorder rec;
    ASSERT_EQ(run(packed("at"), rec), 11000);
    // Control points give longitude first, unlike the photographs' pos, which starts with
    // latitude. G1 (usage 0) is a control point marked at the centre of photograph 15; C1 (usage
    // 1) is a check point without marks. Hence the message of two read and one used.
    const json cp = {{"coordinate_system", {{"type", 2}, {"epsg_code", 4326}, {"wkt", "WGS 84"}}},
                     {"points", {{{"id", "G1"}, {"coordinate", {114.05, 22.55, 21.0}}, {"usage", 0}, {"horizontalAccuracy", 0.02},
                                  {"verticalAccuracy", 0.03}, {"observations", {{{"id", "15"}, {"uv", {684.0, 456.0}}}}}, {"imgKeys", {"15"}}},
                                 {{"id", "C1"}, {"coordinate", {114.0502, 22.5501, 20.5}}, {"usage", 1}, {"horizontalAccuracy", 0.02},
                                  {"verticalAccuracy", 0.03}, {"observations", json::array()}, {"imgKeys", json::array()}}}}};
    ASSERT_TRUE(testing_support::writeFile(file("control_point.json"), QByteArray::fromStdString(cp.dump())));
    // A second recorder, so that the message looked for below can only come from opt_at.
    Recorder rec2;
    ASSERT_EQ(run(packed("opt_at"), rec2), 11000);
    EXPECT_TRUE(rec2.said("control points: 2 read, 1 used"));
    const BinResult a = readBinary(file("kvat01.bin")), b = readBinary(file("kvat02.bin"));
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(a.photos.size(), b.photos.size());
    double moved = 0;
    for (std::size_t i = 0; i < a.photos.size(); ++i)
        for (int k = 0; k < 3; ++k)
            moved = std::max(moved, std::fabs(a.photos[i].c[k] - b.photos[i].c[k]));
    // Some movement shows that the refined result is not a plain copy of the first one. The bound
    // is the largest shift along a single axis, 10 cm.
    EXPECT_GT(moved, 0.0);
    EXPECT_LT(moved, 0.1);

    const json q = json::parse(testing_support::readFile(file("gcpreport.json")).toStdString());
    ASSERT_EQ(q["gcp_control_point_quality"].size(), 1u);
    EXPECT_EQ(q["gcp_control_point_quality"][0]["id"], "G1");
    EXPECT_EQ(q["gcp_control_point_quality"][0]["observation_count"], 1);
    EXPECT_TRUE(q["gcp_control_point_quality"][0].contains("reprojection_error"));
    ASSERT_EQ(q["gcp_check_point_quality"].size(), 1u);
    EXPECT_EQ(q["gcp_control_point_mark_num"], 1);
    EXPECT_EQ(q["coordinate_system"], "WGS 84");
    EXPECT_EQ(q["control_point_average_error"].size(), 3u);
}

TEST_F(StageRun, QualityFileDescribesEveryPhotographForTheReport)
{
    Recorder rec;
    const json t = json::parse(packed("at"));
    ASSERT_EQ(run(t.dump(), rec), 11000);
    const json q = json::parse(testing_support::readFile(file("gcpreport.json")).toStdString());
    ASSERT_EQ(q["image_data"].size(), 30u);
    std::set<int> ids;
    for (const json& e : t["image_meta_data"])
        ids.insert(e["id"].get<int>());
    for (const json& d : q["image_data"]) {
        EXPECT_TRUE(ids.count(d["id"].get<int>()));
        ASSERT_EQ(d["pos_residual"].size(), 3u);
        EXPECT_EQ(d["rtk_flag"], 50);
        EXPECT_LT(std::fabs(d["pos_residual"][0].get<double>()), 0.05);
    }
    const json& g = q["gnss_summary"];
    EXPECT_EQ(g["image_with_position_count"], 30);
    EXPECT_EQ(g["rtk_fixed"], 30);
    EXPECT_EQ(g["sigma_source"]["measured_std"], 30);
    EXPECT_EQ(g["sigma_median"], json({0.012, 0.015, 0.031}));
    // No control point file was written for this run. The list is still in the file, but empty, so
    // the report can read it without asking whether it exists.
    EXPECT_TRUE(q["gcp_control_point_quality"].empty());
    EXPECT_EQ(q["image_pose_error"].size(), 3u);
}

TEST_F(StageRun, SameInputGivesTheSameFiles)
{
    Recorder rec;
    const std::string task = packed("at");
    ASSERT_EQ(run(task, rec), 11000);
    const QByteArray first = testing_support::readFile(file("kvat01.bin"));
    const QByteArray report = testing_support::readFile(file("gcpreport.json"));
    // The second run writes over the first in the same folder. Equal bytes mean that no time,
    // process id or thread order gets into either file.
    ASSERT_EQ(run(task, rec), 11000);
    EXPECT_EQ(testing_support::readFile(file("kvat01.bin")), first);
    EXPECT_EQ(testing_support::readFile(file("gcpreport.json")), report);
}

TEST_F(StageRun, XmlExportHoldsPhotosTiePointsAndTheOrigin)
{
    Recorder rec;
    ASSERT_EQ(run(packed("at"), rec), 11000);
    ASSERT_EQ(run(packed("opt_at"), rec), 11000);
    // Written by hand and not packed, so the export works without a list of photographs. Nothing
    // here creates the export folder; the stage has to.
    const json task = {{"api_version", 1}, {"function", "export_at_xml"}, {"working_dir", wd},
                       {"at_path", wd + "/kvat02.bin"}, {"xml_output_path", wd + "/export/result.xml"},
                       {"export_tie_points", true}, {"epsg", 4547}};
    ASSERT_EQ(run(task.dump(), rec), 11000);
    QFile f(file("export/result.xml"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QXmlStreamReader x(&f);
    int photos = 0, rotations = 0, ties = 0, measurements = 0;
    QString origin;
    while (!x.atEnd()) {
        // readElementText below also moves the reader past the end of that element, so the loop
        // simply goes on from there.
        if (x.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto n = x.name();
        if (n == QLatin1String("Photo"))
            ++photos;
        else if (n == QLatin1String("Rotation"))
            ++rotations;
        else if (n == QLatin1String("TiePoint"))
            ++ties;
        else if (n == QLatin1String("Measurement"))
            ++measurements;
        else if (n == QLatin1String("Definition") && origin.isEmpty())
            origin = x.readElementText();
    }
    // The loop ends at an error as well as at the end of the document, so a truncated file is told
    // from a whole one only here.
    EXPECT_FALSE(x.hasError()) << x.errorString().toStdString();
    const BinResult b = readBinary(file("kvat02.bin"));
    EXPECT_EQ(photos, 30);
    EXPECT_EQ(rotations, 30);
    EXPECT_EQ(ties, static_cast<int>(b.points.size()));
    EXPECT_EQ(measurements, static_cast<int>(b.obs.size()));
    // The definition is the local east, north, up frame with its origin, even though the task asks
    // for EPSG 4547.
    EXPECT_TRUE(origin.startsWith("ENU:22.5")) << origin.toStdString();
}

TEST_F(StageRun, XmlExportOfAMissingOrDamagedResultFailsAndWritesNothing)
{
    Recorder rec;
    // The signature is right, so the damage has to be found further on. Read as a count, four
    // bytes of 01 are 16,843,009, far more than the 300 bytes can hold.
    ASSERT_TRUE(testing_support::writeFile(file("broken.bin"), QByteArray("VORNHEAD") + QByteArray(300, '\x01')));
    for (const char* input : {"missing.bin", "broken.bin"}) {
        const json task = {{"function", "export_at_xml"}, {"working_dir", wd}, {"at_path", wd + "/" + input},
                           {"xml_output_path", wd + "/out.xml"}};
        EXPECT_EQ(run(task.dump(), rec), 11006) << input;
        EXPECT_FALSE(QFile::exists(file("out.xml"))) << input;
    }
}

TEST_F(StageRun, ReconstructionWritesEveryAskedProductWhereTheStudioLooks)
{
    Recorder rec;
    // The working directory is new, so this stage runs here without a result from at or opt_at.
    ASSERT_EQ(run(packed("r3d"), rec), 11000);
    for (const char* rel : {"output/images/dom.tif", "output/images/dom.tfw", "output/images/dom.prj", "output/images/domtile/2d_tile.json",
                            "output/images/dsmtile/2d_tile.json", "output/model/b3dm/tileset.json", "output/pointcloud/pnts/tileset.json"})
        EXPECT_TRUE(QFile::exists(file(rel))) << rel;
    // True when at least one file matches at any depth below the folder; a folder that is missing
    // gives false.
    auto anyBelow = [&](const char* folder, const char* pattern) {
        QDirIterator it(file(folder), {pattern}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext();
    };
    EXPECT_TRUE(anyBelow("output/model/obj", "*.obj"));
    EXPECT_TRUE(anyBelow("output/pointcloud/las", "*.las"));
    const json last = json::parse(lastResult());
    EXPECT_EQ(last["function"], "r3d");
    EXPECT_EQ(last["output_epsg"], 32650);
}

TEST_F(StageRun, ReconstructionWritesOnlyWhatIsAsked)
{
    Recorder rec;
    // osgb is asked for together with las, yet output/model must not appear below: that switch
    // alone creates no model folder.
    json products = {{"osgb", true}, {"obj", false}, {"las", true}, {"geotiff", false}, {"b3dm", false}, {"pnts", false},
                     {"tile_2D", false}, {"xyz", false}};
    ASSERT_EQ(run(packed("r3d", {{"products", products}}), rec), 11000);
    EXPECT_TRUE(QDir(file("output/pointcloud/las")).exists());
    EXPECT_FALSE(QDir(file("output/model")).exists());
    EXPECT_FALSE(QDir(file("output/images")).exists());
}

TEST_F(StageRun, ReportsProgressFromAWorkerThreadAndFinishes)
{
    Recorder rec;
    ASSERT_EQ(run(packed("at"), rec), 11000);
    EXPECT_EQ(rec.finished, 11000);
    EXPECT_GT(rec.blocks, 0);
    ASSERT_FALSE(rec.progress.empty());
    EXPECT_FLOAT_EQ(rec.progress.back().second, 1.0f);
    // Holds when some progress came from another thread, whether or not the calling thread
    // reported as well.
    EXPECT_TRUE(rec.progressThreads.count(std::this_thread::get_id()) == 0 || rec.progressThreads.size() > 1);
    EXPECT_TRUE(rec.said("at finished"));
    const json last = json::parse(lastResult());
    EXPECT_EQ(last["function"], "at");
    EXPECT_EQ(last["code"], 11000);
    EXPECT_EQ(last["photos"], 30);
    EXPECT_TRUE(QFile::exists(file("log.txt")));
}

TEST_F(StageRun, StopIsHonouredWithinOneHundredMilliseconds)
{
    // Stretches the run to 20 seconds, so the stop after 300 ms falls well inside it.
    ScopedEnv slow("CORVA_RUN_MS", "20000");
    Recorder rec;
    const std::string task = packed("at");
    int stop = 0;
    std::atomic<long long> stoppedAt {0};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stoppedAt = std::chrono::steady_clock::now().time_since_epoch().count();
        // The flag is a plain int shared with the running stage, so it is stored atomically. The
        // time is taken just before, so the measured delay includes the store.
        __atomic_store_n(&stop, 1, __ATOMIC_RELEASE);
    });
    const int code = run(task, rec, &stop);
    const auto returned = std::chrono::steady_clock::now().time_since_epoch().count();
    stopper.join();
    EXPECT_EQ(code, 11001);
    // Both times are raw tick counts of the steady clock, turned back into a duration here to
    // compare with milliseconds. The stopper was joined first, so stoppedAt is set.
    EXPECT_LT(std::chrono::steady_clock::duration(returned - stoppedAt.load()), std::chrono::milliseconds(100));
    EXPECT_FALSE(QFile::exists(file("kvat01.bin")));
    EXPECT_EQ(rec.finished, 11001);
}

TEST_F(StageRun, RunMsHookStretchesTheRun)
{
    ScopedEnv slow("CORVA_RUN_MS", "600");
    Recorder rec;
    const std::string task = packed("at");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run(task, rec), 11000);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    std::set<float> totals;
    for (const auto& p : rec.progress)
        totals.insert(p.second);
    // Counts different values, so a run that waits out its time and then jumps to the end would
    // fail.
    EXPECT_GT(totals.size(), 10u);
}

TEST_F(StageRun, FailStageHookFailsThatStageOnlyWithItsMessage)
{
    // Set for both runs: at must still succeed, which also gives opt_at its input, so 11042 can
    // only come from the hook.
    ScopedEnv fail("CORVA_FAIL_STAGE", "opt_at:11042");
    Recorder rec;
    ASSERT_EQ(run(packed("at"), rec), 11000);
    Recorder rec2;
    EXPECT_EQ(run(packed("opt_at"), rec2), 11042);
    EXPECT_TRUE(rec2.said("injected failure"));
    EXPECT_EQ(rec2.finished, 11042);
    EXPECT_FALSE(QFile::exists(file("kvat02.bin")));
    EXPECT_EQ(json::parse(lastResult())["code"], 11042);
}

TEST_F(StageRun, FailStageHookAlsoNamesTheExport)
{
    ScopedEnv fail("CORVA_FAIL_STAGE", "export_at_xml:11050");
    Recorder rec;
    // kvat02.bin does not exist in this new directory. A missing input would give 11006, so 11050
    // shows that the hook is what decides the result.
    const json task = {{"function", "export_at_xml"}, {"working_dir", wd}, {"at_path", wd + "/kvat02.bin"},
                       {"xml_output_path", wd + "/out.xml"}};
    EXPECT_EQ(run(task.dump(), rec), 11050);
    EXPECT_TRUE(rec.said("injected failure"));
}

TEST_F(StageRun, CrashHookFaultsInsideTheRun)
{
    const std::string task = packed("r3d");
    // The statement runs in a child process, so neither the fault nor the setenv reaches this one.
    // Exit code 0 means that the run came back and fails the test. Other codes are accepted
    // because a sanitizer may catch the fault and exit with its own.
    EXPECT_EXIT(
        {
            setenv("CORVA_CRASH_STAGE", "r3d", 1);
            int stop = 0;
            vorn_run(task.c_str(), nullptr, &stop);
            std::_Exit(0);
        },
        [](int status) { return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); },
        "");
    // Another stage is not affected.
    ScopedEnv crash("CORVA_CRASH_STAGE", "r3d");
    Recorder rec;
    EXPECT_EQ(run(packed("at"), rec), 11000);
}

// A process id that belonged to a process that has ended.
long endedProcessId()
{
    const pid_t child = ::fork();
    // _Exit skips the exit handlers and buffers that the child inherited, so the test program's
    // output is not written twice.
    if (child == 0)
        std::_Exit(0);
    // Waiting also reaps the child. Until then its id would still belong to a process, though an
    // ended one.
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<long>(child);
}

TEST_F(StageRun, LeftoversOfAKilledWriterGoAtTheNextRunOfTheStage)
{
    const long dead = endedProcessId();
    // A writer's temporary name ends in .tmp and its process id, and the log's has a further
    // suffix. The live file carries this test's own id, and the user's file has .tmp. with no
    // number after it; these two must stay.
    const QString deadTif = file("output/images/dom.tif.tmp") + QString::number(dead);
    const QString deadTile = file("output/model/b3dm/tile_0.b3dm.tmp") + QString::number(dead);
    const QString deadLog = file("log.txt.tmp") + QString::number(dead) + ".a1B2c3";
    const QString liveTif = file("output/images/other.bin.tmp") + QString::number(static_cast<long>(::getpid()));
    const QString userFile = file("output/images/notes.tmp.txt");
    for (const QString& path : {deadTif, deadTile, deadLog, liveTif, userFile}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("partial");
    }
    Recorder rec;
    ASSERT_EQ(run(packed("r3d"), rec), 11000);
    EXPECT_FALSE(QFile::exists(deadTif));
    EXPECT_FALSE(QFile::exists(deadTile));
    EXPECT_FALSE(QFile::exists(deadLog));
    EXPECT_TRUE(QFile::exists(liveTif)) << "a running writer's file stays";
    EXPECT_TRUE(QFile::exists(userFile));
}

TEST_F(StageRun, TextsThatAreNotTasksAreRefused)
{
    Recorder rec;
    // The refusals differ by how far the text gets: it does not parse (11003), names no known
    // stage (11004), or has no photographs (11005). A null text counts as not parsing here, while
    // packing answers 11002 for it.
    EXPECT_EQ(run("not json", rec), 11003);
    EXPECT_EQ(run(json({{"task", "densify"}}).dump(), rec), 11004);
    EXPECT_EQ(run(json({{"task", "at"}, {"working_dir", wd}}).dump(), rec), 11005);
    int stop = 0;
    EXPECT_EQ(vorn_run(nullptr, nullptr, &stop), 11003);
}

} // namespace
