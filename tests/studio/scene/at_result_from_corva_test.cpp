// The processing stand-in's own triangulation files, read back by the studio: every photograph
// of a sample flight must sit where it was flown, and every tie point must project onto the
// image positions at which it was measured.
#include "corva/corva_test_support.h"
#include "scene/at_result_binary.h"
#include "scene/at_scene.h"
#include "scene/image_meta_index.h"
#include "scene/image_path_key.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>

namespace {

// WGS-84 geodetic to the east-north-up frame about (lat0, lon0, height 0), through ECEF.
void geodeticToEnu(double lat, double lon, double h, double lat0, double lon0, double enu[3])
{
    // The ellipsoid's semi-major axis in metres, its flattening and the squared eccentricity
    // derived from it, about 0.00669.
    constexpr double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    constexpr double rad = M_PI / 180;
    auto ecef = [&](double la, double lo, double hh, double out[3]) {
        // The radius of curvature in the prime vertical: equal to a at the equator and growing
        // towards the poles. The factor 1 − e2 on the z axis below accounts for the flattening.
        const double n = a / std::sqrt(1 - e2 * std::sin(la * rad) * std::sin(la * rad));
        out[0] = (n + hh) * std::cos(la * rad) * std::cos(lo * rad);
        out[1] = (n + hh) * std::cos(la * rad) * std::sin(lo * rad);
        out[2] = (n * (1 - e2) + hh) * std::sin(la * rad);
    };
    double p[3], o[3];
    ecef(lat, lon, h, p);
    // The frame's origin lies at height 0, so near it the up component is practically the
    // ellipsoidal height.
    ecef(lat0, lon0, 0, o);
    const double d[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
    const double sl = std::sin(lat0 * rad), cl = std::cos(lat0 * rad), so = std::sin(lon0 * rad), co = std::cos(lon0 * rad);
    // Turns the Earth-fixed difference into local axes. At latitude and longitude 0 this reduces
    // to east = d[1], north = d[2] and up = d[0], which is a quick check of the signs.
    enu[0] = -so * d[0] + co * d[1];
    enu[1] = -sl * co * d[0] - sl * so * d[1] + cl * d[2];
    enu[2] = cl * co * d[0] + cl * so * d[1] + sl * d[2];
}

// Empty handlers, so that a run has functions to call although these tests use none of its
// reports.
void ignoreProgress(int, float, float) {}
void ignoreMessage(const char*) {}
void ignoreBlock(const char*, int, int) {}
void ignoreFinish(int) {}

// Runs the processing once for the whole suite and lets the tests share its output through static
// members. Setup can end early without reporting anything itself, so each test first checks
// runCodes before it opens a result.
class AtResultFromCorva : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        images = corva_test::sharedSampleFlight(6, 5);
        const std::string work = dir->filePath(QStringLiteral("work")).toStdString();
        QDir().mkpath(QString::fromStdString(work));
        // Both stages work in the same folder, one after the other, and each adds its return code
        // to runCodes in this order.
        for (const char* stage : {"at", "opt_at"}) {
            const corva_test::TextAnswer packed = corva_test::packText(corva_test::specFor(work, images, stage));
            // Leaving here keeps runCodes shorter than two entries, and the tests' first
            // assertions turn that into a failure.
            if (packed.fillCode != 11000)
                return;
            std::string task = packed.bytes;
            // The packed text may end in a NUL. It is removed because stageTask is parsed as JSON
            // and later written out as a JSON file, where the extra byte does not belong.
            if (!task.empty() && task.back() == '\0')
                task.pop_back();
            // Just the first stage's task is kept; it supplies the flown positions and the camera
            // index.
            if (std::string(stage) == "at")
                stageTask = QByteArray::fromStdString(task);
            const RunCallbacks callbacks{ignoreProgress, ignoreMessage, ignoreBlock, ignoreFinish, nullptr};
            int stop = 0;
            runCodes.append(vorn_run(task.c_str(), &callbacks, &stop));
        }
    }
    static void TearDownTestSuite()
    {
        // Deletes the folder with the results in it, so paths from resultPath() are valid only
        // until the suite ends.
        delete dir;
        dir = nullptr;
    }

    static QString resultPath(const char* name) { return dir->filePath(QStringLiteral("work/")) + QLatin1String(name); }

    // Where each photograph was flown, by file name, as its own tags give it: stage file
    // "image_meta_data" → "meta_data" → "pos" (latitude, longitude, ellipsoidal height).
    static QHash<QString, QList<double>> flownPositions()
    {
        QHash<QString, QList<double>> out;
        const QJsonArray list = QJsonDocument::fromJson(stageTask).object().value(QStringLiteral("image_meta_data")).toArray();
        for (const QJsonValue& v : list) {
            const QJsonObject o = v.toObject();
            const QJsonArray pos = o.value(QStringLiteral("meta_data")).toObject().value(QStringLiteral("pos")).toArray();
            // An entry without exactly three values is left out; the test notices it because it
            // expects 30 positions.
            if (pos.size() == 3)
                out.insert(QFileInfo(o.value(QStringLiteral("path")).toString()).fileName(),
                    {pos[0].toDouble(), pos[1].toDouble(), pos[2].toDouble()});
        }
        return out;
    }

    // Static because SetUpTestSuite() is static and runs before any fixture object exists.
    static QTemporaryDir* dir;
    static std::vector<std::string> images;
    static QByteArray stageTask;
    static QList<int> runCodes;
};
QTemporaryDir* AtResultFromCorva::dir = nullptr;
std::vector<std::string> AtResultFromCorva::images;
QByteArray AtResultFromCorva::stageTask;
QList<int> AtResultFromCorva::runCodes;

TEST_F(AtResultFromCorva, PhotosSitWhereTheyWereFlown)
{
    // 6 × 5 photographs from sharedSampleFlight(6, 5).
    ASSERT_EQ(images.size(), 30u);
    ASSERT_EQ(runCodes, (QList<int>{11000, 11000}));
    const QHash<QString, QList<double>> flown = flownPositions();
    ASSERT_EQ(flown.size(), 30);

    for (const char* name : {"kvat01.bin", "kvat02.bin"}) {
        const scene::AtResult r = scene::loadAtResult(resultPath(name), false, false);
        ASSERT_EQ(r.photos.size(), 30) << name;
        ASSERT_TRUE(r.hasOrigin) << name;
        // The flight is centred on 22.55 N, 114.05 E.
        EXPECT_NEAR(r.origin[0], 22.55, 1e-5) << name;
        // A tolerance of 1e-5 degrees is about one metre on the ground. The centres below are
        // compared in a frame built on the origin that was read, so this tolerance does not loosen
        // them.
        EXPECT_NEAR(r.origin[1], 114.05, 1e-5) << name;
        ASSERT_FALSE(r.photogroups.isEmpty());
        EXPECT_EQ(r.photogroups[0].width, 1368);
        EXPECT_EQ(r.photogroups[0].height, 912);

        for (const std::string& image : images) {
            const QString fileName = QFileInfo(QString::fromStdString(image)).fileName();
            // The full path is passed here and a bare file name further down; both must find the
            // photo. A negative result means not found and has to stop the test before it is used
            // as an index.
            const int i = r.findPhotoByFileName(QString::fromStdString(image));
            ASSERT_GE(i, 0) << fileName.toStdString();
            const scene::AtPhoto& p = r.photos[i];
            EXPECT_TRUE(p.valid);
            // A name that is missing gives an empty list, which the size check catches before g is
            // indexed.
            const QList<double> g = flown.value(fileName);
            ASSERT_EQ(g.size(), 3);
            double enu[3];
            geodeticToEnu(g[0], g[1], g[2], r.origin[0], r.origin[1], enu);
            // RTK-accurate positions: the adjustment moves them by centimetres at most.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(p.centre[k], enu[k], 0.05) << name << " " << fileName.toStdString() << " axis " << k;
            // Looking down: the camera's z axis points to the ground.
            EXPECT_LT(p.rotation[8], -0.99) << fileName.toStdString();
        }
        // The first two photographs of the first line are 30 m apart in the east.
        const scene::AtPhoto& a = r.photos[r.findPhotoByFileName(QStringLiteral("TS_0001.JPG"))];
        const scene::AtPhoto& b = r.photos[r.findPhotoByFileName(QStringLiteral("TS_0002.JPG"))];
        EXPECT_NEAR(b.centre[0] - a.centre[0], 30, 0.05);
        EXPECT_NEAR(b.centre[1] - a.centre[1], 0, 0.05);
        EXPECT_NEAR(a.centre[2], 120, 0.5); // 100 m over ground 20 m above the ellipsoid
    }
}

TEST_F(AtResultFromCorva, TiePointsProjectOntoTheirMeasurements)
{
    ASSERT_EQ(runCodes.size(), 2);
    const scene::AtResult r = scene::loadAtResult(resultPath("kvat01.bin"), true, true);
    ASSERT_GT(r.tiePoints.size(), 100);
    // Observations name a photo by its id, while projectToPhoto() takes an index into photos, so
    // the ids are mapped back first.
    QHash<int, int> indexById;
    for (qsizetype i = 0; i < r.photos.size(); ++i)
        indexById.insert(r.photos[i].id, int(i));
    qsizetype checked = 0;
    for (const scene::AtTiePoint& t : r.tiePoints) {
        // A single image fixes just a direction, so a point needs two measurements for its
        // position to be determined.
        EXPECT_GE(t.observations.size(), 2);
        for (const scene::AtObservation& o : t.observations) {
            ASSERT_TRUE(indexById.contains(o.photoId));
            double u = 0, v = 0;
            ASSERT_TRUE(r.projectToPhoto(indexById.value(o.photoId), t.xyz, u, v));
            // Measurements carry half a pixel of noise.
            EXPECT_NEAR(u, o.x, 1.0);
            EXPECT_NEAR(v, o.y, 1.0);
            ++checked;
        }
    }
    // More than 100 points with at least two observations each give at least 202 comparisons, so
    // this also shows that the inner loop really ran.
    EXPECT_GT(checked, 200);
}

TEST_F(AtResultFromCorva, SceneAndCameraIndexOfTheSameRun)
{
    ASSERT_EQ(runCodes.size(), 2);
    const scene::AtResult full = scene::loadAtResult(resultPath("kvat01.bin"), false, true);
    // The budget of 2000000 is meant to lie far above the number of tie points, so nothing is
    // thinned and the scene must hold six floats for each point of the full read.
    const scene::AtScene s = scene::loadAtScene(resultPath("kvat01.bin"), 2000000);
    EXPECT_EQ(s.cameras.size(), 30);
    EXPECT_EQ(s.points.size(), full.tiePoints.size() * 6);
    EXPECT_FLOAT_EQ(s.imageWidth, 1368);
    EXPECT_GT(s.focalPx, 0);
    for (qsizetype i = 0; i < s.points.size(); i += 6) {
        // Elements 3 to 5 of each group are the colour, which must already be scaled to the range
        // 0 to 1.
        for (int k = 3; k < 6; ++k) {
            EXPECT_GE(s.points[i + k], 0.0f);
            EXPECT_LE(s.points[i + k], 1.0f);
        }
    }

    // The packed stage file names the camera of every photograph.
    const QString stageFile = dir->filePath(QStringLiteral("reconstruction01.json"));
    ASSERT_TRUE(testing_support::writeFile(stageFile, stageTask));
    const scene::ImageMetaIndex index = scene::readImageMetaIndex(stageFile);
    // The 30 photographs must be gathered under a single camera rather than one for each image.
    ASSERT_EQ(index.cameras.size(), 1);
    EXPECT_EQ(index.cameras[0].images.size(), 30);
    // The lookup goes through imagePathKey(), the form in which the index stores its paths, so a
    // raw path would not be the right key.
    EXPECT_EQ(index.cameraIdByPathKey.value(scene::imagePathKey(QString::fromStdString(images[0]))), index.cameras[0].id);
}

} // namespace
