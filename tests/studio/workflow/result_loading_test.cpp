// What the main window decodes for a project's results and how it reports them: the mesh's PLY
// fallback, the orthophoto overlay placed in the project's own projection, the status texts and
// the triangulation cache that re-reads a rewritten result.
#include "workflow/result_loading.h"

#include "core/project_record.h"
#include "scene/crs_database.h"
#include "studio/scene/at_binary_writer.h"
#include "support/test_paths.h"

#include "support/ply_fixture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

// Feeds small hand-made files to the result loaders and compares what comes back with worked
// values. writeText writes the text inputs, and OrthoFixture builds a complete orthophoto set
// around it, whose central meridian suits either the UTM path or a project's own projection. The
// mesh, overlay and cache tests go through temporary files, while the status texts come from plain
// numbers and a mesh in memory. The test with its own projection opens the CRS database before
// asking for one.
void writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}


// An orthophoto of 100 x 80 one-metre pixels whose upper-left corner lies at (510000, 2494000).
struct OrthoFixture {
    // The folder and its files are deleted with the fixture, so the paths are good only while it
    // lives.
    QTemporaryDir dir;
    QString png, tfw, prj, tif;

    explicit OrthoFixture(double centralMeridian)
    {
        png = dir.filePath("dom.png");
        tfw = dir.filePath("dom.tfw");
        prj = dir.filePath("dom.prj");
        tif = dir.filePath("dom.tif");
        // The picture is half the size of the GeoTIFF. The one-metre pixel of the world file
        // belongs to the 100 x 80 raster, so the extent has to be worked out from the tif's size,
        // not the picture's.
        QImage(50, 40, QImage::Format_RGB32).save(png);
        QImage(100, 80, QImage::Format_RGB32).save(tif, "TIFF");
        // A world file gives the centre of the upper-left pixel, so the corner is half a pixel
        // away: 510000.5 - 0.5 = 510000 and 2493999.5 + 0.5 = 2494000. The negative fourth value
        // makes rows run southwards.
        writeText(tfw, "1.0\n0.0\n0.0\n-1.0\n510000.5\n2493999.5\n");
        writeText(prj, QStringLiteral("PROJCS[\"grid\",GEOGCS[\"g\",DATUM[\"d\",SPHEROID[\"s\",6378137,298.257222101]]],"
                                      "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"central_meridian\",%1],"
                                      "PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",500000],"
                                      "PARAMETER[\"false_northing\",0]]")
                           .arg(centralMeridian)
                           .toUtf8());
    }
};

// One metre along a meridian. At latitude 22.5 a degree of longitude is shorter, so the same
// tolerance is about 0.92 m east to west.
constexpr double kMetreInDegrees = 1.0 / 111000.0;

} // namespace

TEST(ResultLoading, AnEmptyObjFallsBackToTheRefinedPly)
{
    QTemporaryDir dir;
    const QString obj = dir.filePath("model.obj");
    const QString ply = dir.filePath("refine.ply");
    // The file exists and can be read but holds no geometry, which has to count as no mesh.
    writeText(obj, "# nothing here\n");
    writeText(ply, plyTriangle(1));
    EXPECT_EQ(loadMeshWithFallback(obj, ply).parts.size(), 1);
    EXPECT_EQ(loadMeshWithFallback(QString(), ply).parts.size(), 1);
    writeText(obj, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n");
    const scene::MeshData fromObj = loadMeshWithFallback(obj, ply);
    ASSERT_EQ(fromObj.parts.size(), 1);
    // Two triangles of three vertices with eight floats each, 48 in all: once the obj has faces it
    // is used before the ply.
    EXPECT_EQ(fromObj.parts.first().vertices.size(), 2 * 3 * 8);
    EXPECT_TRUE(loadMeshWithFallback(obj + ".missing", ply + ".missing").parts.isEmpty());
}

TEST(ResultLoading, OverlayOfAUtmWorldFile)
{
    // Meridian 117 is that of UTM zone 50, (117 + 183) / 6 = 50. No projection is passed, so the
    // UTM path is taken.
    OrthoFixture f(117);
    const OverlayResult r = loadOverlayImage(f.png, f.tfw, f.prj, f.tif);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.image.size(), QSize(50, 40));
    // cs2cs EPSG:32650 → EPSG:4326 of the upper-left corner (510000, 2494000).
    EXPECT_NEAR(r.north, 22.552623858, kMetreInDegrees);
    EXPECT_NEAR(r.west, 117.097260959, kMetreInDegrees);
    EXPECT_LT(r.south, r.north);
    EXPECT_GT(r.east, r.west);
}

TEST(ResultLoading, OverlayOfAGaussKruegerProjectUsesItsOwnProjection)
{
    ASSERT_TRUE(CrsDatabase::instance().open(testing_support::projDbPath()));
    OrthoFixture f(114);
    const TmParams projection = overlayProjectionFor(4547);
    ASSERT_TRUE(projection.ok);
    // With the projection given, scale 1 applies. UTM's 0.9996 would shift a northing of 2494000
    // by about 2494000 * 0.0004 = 998 m, far outside the tolerance.
    const OverlayResult r = loadOverlayImage(f.png, f.tfw, f.prj, f.tif, projection);
    ASSERT_TRUE(r.valid);
    // cs2cs EPSG:4547 → EPSG:4326 of (510000, 2494000); UTM's scale would put it a kilometre north.
    EXPECT_NEAR(r.north, 22.543611618, kMetreInDegrees);
    EXPECT_NEAR(r.west, 114.097215742, kMetreInDegrees);
    // UTM zones keep the UTM path; a system the database does not know falls back to it.
    EXPECT_FALSE(overlayProjectionFor(32650).ok);
    // EPSG:4326 is in degrees, so there is no transverse Mercator to hand back.
    EXPECT_FALSE(overlayProjectionFor(4326).ok);
}

// One path at a time is made to miss while the other three stay good, so each refusal has a single
// cause.
TEST(ResultLoading, OverlayNeedsAWorldFileAGeoTiffSizeAndAPicture)
{
    OrthoFixture f(117);
    EXPECT_FALSE(loadOverlayImage(f.png, f.tfw + ".missing", f.prj, f.tif).valid);
    EXPECT_FALSE(loadOverlayImage(f.png, f.tfw, f.prj, f.tif + ".missing").valid);
    EXPECT_FALSE(loadOverlayImage(f.png, f.tfw, f.prj + ".missing", f.tif).valid);
    EXPECT_FALSE(loadOverlayImage(f.png + ".missing", f.tfw, f.prj, f.tif).valid);
}

TEST(ResultLoading, StatusTexts)
{
    // The second number counts floats, six to a point: 180000 / 6 = 30000, shown as 3.0 万 (ten
    // thousands).
    EXPECT_EQ(atSceneStatusText(12, 180000), QStringLiteral("空三：12 台相机，3.0 万连接点"));
    scene::MeshData mesh;
    // A triangle is 24 floats, three vertices of eight, and the parts are added up: 15000 + 5000 =
    // 20000, or 2.0 万.
    mesh.parts.append({QList<float>(24 * 15000), QString()});
    mesh.parts.append({QList<float>(24 * 5000), QString()});
    EXPECT_EQ(meshStatusText(mesh), QStringLiteral("模型：2.0 万三角形"));
    EXPECT_EQ(pointCloudStatusText(6 * 4000000LL), QStringLiteral("点云：400.0 万点"));
    // 0.05 m per pixel at 2000 pixels, shown at 1000: 0.05 * 2000 / 1000 = 0.1.
    EXPECT_DOUBLE_EQ(orthoMetresPerPixel(0.05, 2000, 1000), 0.1);
    EXPECT_EQ(orthoStatusText(0.1), QStringLiteral("正射影像（0.100 m/px，可用「量测」测距）"));
    // An unknown resolution or size gives 0, which orthoStatusText turns into the text for no
    // georeference instead of a number.
    EXPECT_EQ(orthoMetresPerPixel(0, 2000, 1000), 0);
    EXPECT_EQ(orthoMetresPerPixel(0.05, 0, 1000), 0);
    EXPECT_EQ(orthoStatusText(0), QStringLiteral("正射影像（无地理参照）"));
}

TEST(ResultLoading, TriangulationCacheReadsAgainWhenTheFileChanges)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("kvat01.bin");
    at_binary::File file;
    file.photos = {at_binary::photoAt(0, "/f/TS_0001.JPG"), at_binary::photoAt(1, "/f/TS_0002.JPG")};
    writeText(path, file.bytes());

    AtResultCache cache;
    const auto first = cache.get(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->photos.size(), 2);
    // Compares the pointers, not the contents: the same object means there was no second read.
    EXPECT_EQ(cache.get(path), first) << "an unchanged file is read once";

    file.photos.append(at_binary::photoAt(2, "/f/TS_0003.JPG"));
    writeText(path, file.bytes());
    QFile touched(path);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    // Both writes can fall within one tick of the file system's clock, so the time is pushed ten
    // seconds ahead to make the change certain to show.
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
    touched.close();
    const auto second = cache.get(path);
    ASSERT_TRUE(second);
    // first still holds the old result, so the new one cannot reuse its address and differing
    // pointers prove a second read.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->photos.size(), 3);

    // A file without photogroups and photos is not cached.
    writeText(dir.filePath("broken.bin"), "VORNHEAD");
    EXPECT_FALSE(cache.get(dir.filePath("broken.bin")));
    // The second read replaced the entry for path instead of adding one.
    EXPECT_EQ(cache.size(), 1);
    EXPECT_FALSE(cache.get(QString()));
}
