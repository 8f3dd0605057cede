/*
 * Checks how a project record finds its files on disk: the working directory, triangulation
 * results, orthophoto and tiles, point cloud, models, tilesets and the EPSG code of the POS store.
 * Each test lays out small files in a temporary project folder and compares the path each lookup
 * returns with the expected one; an empty string means that nothing was found. Most tests are
 * tables whose rows put competing candidates side by side, so together the rows spell out the
 * order of preference. The lookups go by what exists at the moment of the call, so a test may add
 * files and ask the same record again.
 */
#include "support/test_paths.h"

#include "core/project_paths.h"
#include "core/project_record.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <functional>

using testing_support::writeFile;

namespace {

// A project folder in a scratch place, with files made by relative path.
class Project {
public:
    // Only the folder is set; no project file is written or loaded, so the answers depend on the
    // folder alone. The path is made absolute so that at() gives strings that can be compared with
    // the record's.
    Project() { record.projectDir = QDir(tmp.path()).absolutePath(); }
    // A failed ASSERT leaves only this helper, not the calling test, and it needs a function that
    // returns void.
    void add(const QString& relative) { ASSERT_TRUE(writeFile(record.projectDir + "/" + relative, "x")); }
    void add(const QStringList& relatives)
    {
        for (const QString& r : relatives)
            add(r);
    }
    QString at(const QString& relative) const { return record.projectDir + "/" + relative; }

    QTemporaryDir tmp;
    ProjectRecord record;
};

// The same record is asked before and after "internal" appears, which shows that the working
// directory is worked out on each call and not remembered.
TEST(ProjectPaths, WorkingDirectoryIsInternalWhenItExists)
{
    Project p;
    p.add(QStringList{"kvat02.bin", "output/images/dom.tif", "gcp.json"});
    EXPECT_EQ(p.record.workingDir(), p.record.projectDir);
    EXPECT_EQ(p.record.atResultPath(), p.at("kvat02.bin"));
    EXPECT_EQ(p.record.cacheDir(), p.at(".kvcache"));
    EXPECT_EQ(p.record.posJsonPath(), p.at(".kvcache/pos.json"));

    // An empty "internal" hides every product beside it; the control points stay in the project folder.
    ASSERT_TRUE(QDir().mkpath(p.at("internal")));
    EXPECT_EQ(p.record.workingDir(), p.at("internal"));
    EXPECT_TRUE(p.record.atResultPath().isEmpty());
    EXPECT_TRUE(p.record.orthoTifPath().isEmpty());
    EXPECT_EQ(p.record.gcpJsonPath(), p.at("gcp.json"));
    EXPECT_EQ(p.record.posJsonPath(), p.at("internal/.kvcache/pos.json"));
    // With no task file on disk the current name is returned, so the path is usable for writing.
    EXPECT_EQ(p.record.stageTaskFilePath("at"), p.at("internal/reconstruction01.json"));
    // An existing file under the older name is returned as long as the current name is absent.
    p.add("internal/task_opt_at.json");
    EXPECT_EQ(p.record.stageTaskFilePath("opt_at"), p.at("internal/task_opt_at.json"));
}

// A record without a folder must answer with empty strings. Joining an empty folder and
// "/gcp.json" would otherwise point at the root of the file system.
TEST(ProjectPaths, EmptyProjectFolderFindsNothing)
{
    const ProjectRecord r;
    using Query = QString (ProjectRecord::*)() const;
    for (Query q : {&ProjectRecord::workingDir, &ProjectRecord::cacheDir, &ProjectRecord::posJsonPath,
                    &ProjectRecord::gcpJsonPath, &ProjectRecord::atBinaryPath, &ProjectRecord::atResultPath,
                    &ProjectRecord::atXmlPath, &ProjectRecord::orthoTifPath, &ProjectRecord::orthoPngPath,
                    &ProjectRecord::domTileDir, &ProjectRecord::dsmTileDir, &ProjectRecord::lasPath,
                    &ProjectRecord::objPath, &ProjectRecord::refineMeshPath, &ProjectRecord::pntsTilesetPath,
                    &ProjectRecord::b3dmTilesetPath})
        EXPECT_TRUE((r.*q)().isEmpty());
    EXPECT_TRUE(r.stageTaskFilePath("at").isEmpty());
    QString source;
    // With no POS store the code falls back to 4326 and the source to "EXIF".
    EXPECT_EQ(r.posEpsg(&source), 4326);
    EXPECT_EQ(source, "EXIF");
}

// The rows establish this order for the result: kvat02.bin, atresult.bin, optat.bin, opatat.xml,
// vornatfile.xml. The binary path is a separate question, answered by kvat01.bin before
// vornat.bin, and the XML path ignores binaries. So vornat.bin alone gives a binary but no result.
TEST(ProjectPaths, TriangulationResultsPreferBinaryOverXml)
{
    struct Case {
        QStringList files;
        const char* result;
        const char* binary;
        const char* xml;
    } cases[] = {
        {{"optat.bin", "opatat.xml"}, "optat.bin", "", "opatat.xml"},
        {{"vornatfile.xml"}, "vornatfile.xml", "", "vornatfile.xml"},
        {{"opatat.xml", "vornatfile.xml"}, "opatat.xml", "", "opatat.xml"},
        {{"kvat02.bin"}, "kvat02.bin", "", ""},
        {{"atresult.bin", "optat.bin", "kvat01.bin"}, "atresult.bin", "kvat01.bin", ""},
        {{"vornat.bin", "kvat01.bin", "kvat02.bin", "atresult.bin"}, "kvat02.bin", "kvat01.bin", ""},
        {{"vornat.bin"}, "", "vornat.bin", ""},
        {{}, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.join(",").toStdString());
        Project p;
        p.add(c.files);
        // An empty name in the table stands for "not found"; a null QString compares equal to an
        // empty one.
        auto expected = [&](const char* name) { return *name ? p.at(name) : QString(); };
        EXPECT_EQ(p.record.atResultPath(), expected(c.result));
        EXPECT_EQ(p.record.atBinaryPath(), expected(c.binary));
        EXPECT_EQ(p.record.atXmlPath(), expected(c.xml));
    }
}

TEST(ProjectPaths, OrthophotoAndTilesComeFromOutputBeforeProducts)
{
    Project p;
    p.add(QStringList{"output/images/dom.tif", "Products/tiff/dom.tif", "Products/tiff/dom.tfw",
                      "output/images/domtile/0/0/0.png", "output/images/dsmtile/2d_tile.json"});
    // Each file is looked up by itself: the image comes from "output" though "Products" has one as
    // well, while the world file is taken from "Products", the only place that has it.
    EXPECT_EQ(p.record.orthoTifPath(), p.at("output/images/dom.tif"));
    EXPECT_EQ(p.record.orthoTfwPath(), p.at("Products/tiff/dom.tfw"));
    EXPECT_TRUE(p.record.orthoPrjPath().isEmpty());
    EXPECT_TRUE(p.record.orthoPngPath().isEmpty());
    // Tiles without their index are not a product.
    EXPECT_TRUE(p.record.domTileDir().isEmpty());
    EXPECT_EQ(p.record.dsmTileDir(), p.at("output/images/dsmtile"));
    p.add("output/images/domtile/2d_tile.json");
    EXPECT_EQ(p.record.domTileDir(), p.at("output/images/domtile"));
}

TEST(ProjectPaths, PointCloudAndModelFilesAreFoundBelowTheirFolders)
{
    Project p;
    // The text file in the preferred folder must not end the search there: only a .las counts, so
    // the lookup goes on to "Products". Both lookups also descend into subfolders.
    p.add(QStringList{"Products/las/cloud.las", "output/pointcloud/las/readme.txt", "Products/obj/a/b/model.obj"});
    EXPECT_EQ(p.record.lasPath(), p.at("Products/las/cloud.las"));
    EXPECT_EQ(p.record.objPath(), p.at("Products/obj/a/b/model.obj"));
    // Once "output" holds matching files they win, although those in "Products" are still there.
    p.add(QStringList{"output/pointcloud/las/block/part.las", "output/model/obj/tile/mesh.obj"});
    EXPECT_EQ(p.record.lasPath(), p.at("output/pointcloud/las/block/part.las"));
    EXPECT_EQ(p.record.objPath(), p.at("output/model/obj/tile/mesh.obj"));
}

// The order is the cache, then files directly in "RefineMesh", then refine_mesh.ply at any depth.
// In the fourth row the mesh in RefineMesh/sub is passed over and deep/er/refine_mesh.ply is
// found.
TEST(ProjectPaths, RefinedMeshCandidates)
{
    struct Case {
        const char* name;
        QStringList files;
        const char* expected;
    } cases[] = {
        {"cache first", {".kvcache/reconstruction/b1/refinemesh.ply", "RefineMesh/a_refinemesh.ply", "refine_mesh.ply"},
         ".kvcache/reconstruction/b1/refinemesh.ply"},
        {"RefineMesh directly", {"RefineMesh/a_refinemesh.ply", "x/refine_mesh.ply"}, "RefineMesh/a_refinemesh.ply"},
        {"RefineMesh is not walked", {"RefineMesh/sub/a_refinemesh.ply"}, ""},
        {"refine_mesh anywhere", {"RefineMesh/sub/a_refinemesh.ply", "deep/er/refine_mesh.ply"},
         "deep/er/refine_mesh.ply"},
        {"nothing", {"mesh.ply"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        p.add(c.files);
        EXPECT_EQ(p.record.refineMeshPath(), *c.expected ? p.at(c.expected) : QString());
    }
}

// The model lookup tries output/model/b3dm, then the shallowest tileset.json below "output", and
// "Products" only if "output" has none. With candidates one, two and three folders down, output/z
// wins. Any tileset.json counts for it, so in the point tile rows both lookups return the same
// path; the point lookup itself accepts only files below a "pnts" folder.
TEST(ProjectPaths, TilesetCandidates)
{
    struct Case {
        const char* name;
        QStringList files;
        const char* b3dm;
        const char* pnts;
    } cases[] = {
        {"the fixed place first", {"output/a/tileset.json", "output/model/b3dm/tileset.json"},
         "output/model/b3dm/tileset.json", ""},
        {"shallower wins", {"output/x/y/tileset.json", "output/z/tileset.json", "output/q/r/s/tileset.json"},
         "output/z/tileset.json", ""},
        {"output stops the search", {"output/x/y/z/tileset.json", "Products/tileset.json"},
         "output/x/y/z/tileset.json", ""},
        {"Products when output has none", {"output/model/mesh.b3dm", "Products/m/n/tileset.json"},
         "Products/m/n/tileset.json", ""},
        {"point tiles at their root", {"output/pointcloud/pnts/tileset.json", "output/pointcloud/pnts/a/tileset.json"},
         "output/pointcloud/pnts/tileset.json", "output/pointcloud/pnts/tileset.json"},
        {"point tiles below their root", {"Products/pnts/a/b/tileset.json"}, "Products/pnts/a/b/tileset.json",
         "Products/pnts/a/b/tileset.json"},
        {"nothing", {"output/model/b3dm/other.json"}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        p.add(c.files);
        EXPECT_EQ(p.record.b3dmTilesetPath(), *c.b3dm ? p.at(c.b3dm) : QString());
        EXPECT_EQ(p.record.pntsTilesetPath(), *c.pnts ? p.at(c.pnts) : QString());
    }
}

// Only a positive JSON number is taken as the code. Zero, a negative number, the string "4547" and
// a file that does not parse all end at 4326 from "EXIF"; the 45 in the broken row is not picked
// up.
TEST(ProjectPaths, PosEpsgComesFromThePosStoreElseExif)
{
    struct Case {
        const char* name;
        const char* store;  // nullptr: no file
        int epsg;
        const char* source;
    } cases[] = {
        {"declared", R"({"epsg": 4547, "sigma": [0.02, 0.02, 0.05], "entries": [{"image": "a.jpg", "x": 1}]})", 4547,
         "pos.json"},
        {"zero", R"({"epsg": 0})", 4326, "EXIF"},
        {"negative", R"({"epsg": -3})", 4326, "EXIF"},
        {"missing", R"({"entries": []})", 4326, "EXIF"},
        {"a string", R"({"epsg": "4547"})", 4326, "EXIF"},
        {"not an object", "[4547]", 4326, "EXIF"},
        {"broken", R"({"epsg": 45)", 4326, "EXIF"},
        {"no file", nullptr, 4326, "EXIF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        if (c.store) {
            ASSERT_TRUE(writeFile(p.record.posJsonPath(), c.store));
        }
        QString source;
        EXPECT_EQ(p.record.posEpsg(&source), c.epsg);
        EXPECT_EQ(source, c.source);
        // The source argument may be left out without changing the code returned.
        EXPECT_EQ(p.record.posEpsg(), c.epsg);
    }
}

TEST(ProjectPaths, FreeHelpers)
{
    Project p;
    p.add(QStringList{"Products/tiff/dom.png", "tiles/2d_tile.json"});
    EXPECT_EQ(productImagePath(p.record.projectDir, "dom.png"), p.at("Products/tiff/dom.png"));
    EXPECT_TRUE(productImagePath(p.record.projectDir, "dom.tif").isEmpty());
    EXPECT_EQ(existingOrEmpty(p.at("tiles")), p.at("tiles"));
    EXPECT_TRUE(existingOrEmpty(p.at("nope")).isEmpty());
    // An empty path stays empty and is not taken for the current directory.
    EXPECT_TRUE(existingOrEmpty("").isEmpty());
    EXPECT_EQ(tileDirIfIndexed(p.at("tiles")), p.at("tiles"));
    // The folder exists but has no 2d_tile.json, so it does not count as a tile folder.
    EXPECT_TRUE(tileDirIfIndexed(p.at("Products")).isEmpty());
}

} // namespace
