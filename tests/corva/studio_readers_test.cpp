// The studio's own readers on what the stand-in writes for the sample flight: the stage file's
// image keys, the LAS cloud, the OBJ mesh and the orthophoto's placement, and the agreement of
// the triangulation's tie points with the ground the products show.
#include "corva_test_support.h"

#include "at_result_file.h"
#include "geo_frame.h"

#include "scene/image_key_map.h"
#include "scene/image_path_key.h"
#include "scene/las_reader.h"
#include "scene/obj_reader.h"
#include "scene/ortho_georef.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QTemporaryDir>

#include <cmath>

using nlohmann::json;

namespace {

// Runs the "at" and "r3d" stages once for the suite into one temporary folder, after which the
// tests read the files left there. SetUpTestSuite also reads the origin back from the first
// stage's file and converts it to UTM, and tests check the products' extents against that centre.
// These results are static because gtest builds a fresh fixture object for each test. firstFile
// finds products by pattern and gives an empty string when nothing matches.
QString firstFile(const QString& folder, const QString& pattern)
{
    QDirIterator it(folder, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

class StudioReaders : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        wd = (dir->path() + "/internal").toStdString();
        images = corva_test::sharedSampleFlight();
        for (const char* stage : {"at", "r3d"}) {
            const auto a = corva_test::packText(corva_test::specFor(wd, images, stage));
            ASSERT_EQ(a.fillCode, 11000);
            const std::string name = std::string(stage) == "at" ? "reconstruction01.json" : "reconstruction03.json";
            ASSERT_TRUE(testing_support::writeFile(QString::fromStdString(wd + "/" + name), QByteArray::fromStdString(a.bytes)));
            int stop = 0;
            ASSERT_EQ(vorn_run(a.bytes.c_str(), nullptr, &stop), 11000) << stage;
        }
        const json at = json::parse(testing_support::readFile(QString::fromStdString(wd + "/reconstruction01.json")).toStdString());
        lat0 = at["coordinate_system"]["origin_point"][0];
        lon0 = at["coordinate_system"]["origin_point"][1];
        corva::geodeticToCrs(corva::crsForEpsg(32650), lat0, lon0, centreEast, centreNorth);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static QString file(const QString& rel) { return QString::fromStdString(wd) + "/" + rel; }

    static QTemporaryDir* dir;
    static std::string wd;
    static std::vector<std::string> images;
    static double lat0, lon0, centreEast, centreNorth;
};
QTemporaryDir* StudioReaders::dir = nullptr;
std::string StudioReaders::wd;
std::vector<std::string> StudioReaders::images;
double StudioReaders::lat0 = 0, StudioReaders::lon0 = 0, StudioReaders::centreEast = 0, StudioReaders::centreNorth = 0;

TEST_F(StudioReaders, StageFileGivesEveryPhotographItsEngineKey)
{
    const ImageKeyMap keys = readImageKeyMap(file("reconstruction01.json"));
    ASSERT_EQ(keys.size(), 30);
    // Keys count from 1 in the order of the image list, so index 0 has "1" and index 29 has "30".
    EXPECT_EQ(keys.value(scene::imagePathKey(QString::fromStdString(images[0]))), "1");
    EXPECT_EQ(keys.value(scene::imagePathKey(QString::fromStdString(images[29]))), "30");
}

TEST_F(StudioReaders, CloudAndMeshLieOverTheFlightInTheOutputSystem)
{
    const scene::PointCloudData cloud = scene::readLasPoints(firstFile(file("output/pointcloud/las"), "*.las"), 200000);
    ASSERT_FALSE(cloud.isEmpty());
    const scene::MeshData mesh = scene::readObjMesh(firstFile(file("output/model/obj"), "*.obj"));
    ASSERT_FALSE(mesh.isEmpty());
    // UTM coordinates lie far from zero: both keep an origin and float offsets from it.
    EXPECT_NE(cloud.origin[0], 0.0);
    EXPECT_NE(mesh.origin[1], 0.0);
    // The boxes hold offsets too, so a corner's coordinate is origin plus box. The lower corner
    // must lie south-west of the centre and, in the next loop, the upper one north-east of it,
    // which puts the centre strictly inside both products.
    for (const auto& [box, origin] : {std::pair(cloud.bboxMin, cloud.origin), std::pair(mesh.bboxMin, mesh.origin)})
        EXPECT_TRUE(origin[0] + box[0] < centreEast && origin[1] + box[1] < centreNorth);
    for (const auto& [box, origin] : {std::pair(cloud.bboxMax, cloud.origin), std::pair(mesh.bboxMax, mesh.origin)})
        EXPECT_TRUE(origin[0] + box[0] > centreEast && origin[1] + box[1] > centreNorth);
    // The lowest and the highest point must both fall between 14 and 26, so one stray height fails
    // the test.
    EXPECT_NEAR(cloud.origin[2] + cloud.bboxMin[2], 20.0, 6.0);
    EXPECT_NEAR(cloud.origin[2] + cloud.bboxMax[2], 20.0, 6.0);
    // The flight covers about 300 m x 220 m; the products are that size, not a city.
    EXPECT_LT(cloud.bboxMax[0] - cloud.bboxMin[0], 600.0f);
    EXPECT_GT(cloud.bboxMax[0] - cloud.bboxMin[0], 150.0f);
}

TEST_F(StudioReaders, OrthophotoIsPlacedOverTheFlightInItsUtmZone)
{
    const OrthoGeoref g = readOrthoGeoref(file("output/images/dom.tfw"), file("output/images/dom.prj"), file("output/images/dom.tif"));
    ASSERT_GT(g.width, 0);
    ASSERT_GT(g.height, 0);
    EXPECT_TRUE(g.hasCentralMeridian);
    // EPSG 32650 is UTM zone 50 north, whose central meridian is 50 * 6 - 183 = 117 degrees.
    EXPECT_DOUBLE_EQ(g.centralMeridian, 117.0);
    EXPECT_FALSE(g.south);
    EXPECT_LT(g.originX, centreEast);
    EXPECT_GT(g.originX + g.width * g.pixelSizeX, centreEast);
    EXPECT_GT(g.originY, centreNorth);
    // originY is the top edge and rows run southwards from it, so pixelSizeY has to be negative
    // for this to hold.
    EXPECT_LT(g.originY + g.height * g.pixelSizeY, centreNorth);
}

TEST_F(StudioReaders, TiePointsLieOnTheGroundOfThePointCloud)
{
    const scene::PointCloudData cloud = scene::readLasPoints(firstFile(file("output/pointcloud/las"), "*.las"), 400000);
    ASSERT_FALSE(cloud.isEmpty());
    const QByteArray bin = testing_support::readFile(file("kvat01.bin"));
    ASSERT_GT(bin.size(), 300);
    // The tie points through the stand-in's own decoder (its format is checked elsewhere).
    corva::AtSolution s;
    ASSERT_TRUE(corva::decodeAtBinary(std::string_view(bin.constData(), static_cast<std::size_t>(bin.size())), s));
    const corva::CrsInfo utm = corva::crsForEpsg(32650);
    int compared = 0;
    // Each tie point taken costs a full scan of the thinned cloud, so the loop samples indexes 0,
    // 97, 194 and so on.
    for (std::size_t i = 0; i < s.points.size(); i += 97) {
        const auto& p = s.points[i];
        // Tie points are local east, north and up values; they go through latitude and longitude
        // to UTM to be comparable with the cloud.
        const corva::Geodetic g = corva::enuToGeodetic({p.xyz[0], p.xyz[1], p.xyz[2]}, lat0, lon0);
        double e, n;
        corva::geodeticToCrs(utm, g.lat, g.lon, e, n);
        double best = 1e9, bestZ = 0;
        // points is a flat run of x, y, z, so a step of 6 visits every second point: 0, 6 and 12
        // are the x values of points 0, 2 and 4.
        for (qsizetype k = 0; k < cloud.points.size(); k += 6) {
            const double d = std::hypot(cloud.origin[0] + cloud.points[k] - e, cloud.origin[1] + cloud.points[k + 1] - n);
            if (d < best)
                best = d, bestZ = cloud.origin[2] + cloud.points[k + 2];
        }
        // With no visited cloud point within 1.5 m horizontally, there is no ground height to
        // compare with.
        if (best > 1.5)
            continue;
        EXPECT_NEAR(bestZ, g.h, 0.4) << "tie point " << i;
        ++compared;
    }
    // Skipped tie points raise no failure, so at least 11 real comparisons are demanded; otherwise
    // a misplaced cloud would pass.
    EXPECT_GT(compared, 10);
}

} // namespace
