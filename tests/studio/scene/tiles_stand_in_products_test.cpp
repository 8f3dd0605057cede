// The stand-in library's 3D Tiles products open with the studio's readers: every tile of both
// tilesets has a box and content that decodes.
#include "scene/tile_content.h"
#include "scene/tileset_loader.h"

#include "ground_products.h"
#include "support/stand_in_survey_area.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

namespace {

// Totals for one tileset, added up across the whole recursion. Each tileset needs a fresh one.
struct Walk {
    int tiles = 0;
    int primitives = 0;
    int textured = 0;
    int points = 0;
};

// Visits the tile before its children and loads its content from disk. Failures do not stop the
// walk, so one run reports all bad tiles.
void walk(const tiles::TileNode& node, Walk* w)
{
    ++w->tiles;
    // A tile without a usable box gets all zeros from the loader, so a positive sum shows that a
    // box was read.
    EXPECT_GT(node.halfAxes[0] + node.halfAxes[1] + node.halfAxes[2], 0.f);
    EXPECT_FALSE(node.contentPath.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(node.contentPath)) << node.contentPath.toStdString();
    const tiles::TileMesh mesh = tiles::loadTileContent(node.contentPath);
    EXPECT_FALSE(mesh.isEmpty()) << node.contentPath.toStdString();
    for (const tiles::TilePrimitive& p : mesh.primitives) {
        ++w->primitives;
        w->textured += p.baseColor.isNull() ? 0 : 1;
        // Requires one texture pair per vertex: two floats against three.
        EXPECT_EQ(p.uvs.size() / 2, p.positions.size() / 3);
    }
    w->points += int(mesh.points.size() / 6);
    for (const auto& child : node.children)
        walk(*child, w);
}

TEST(StandInTilesets, EveryTileOpens)
{
    QTemporaryDir dir;
    const std::string work = dir.path().toStdString();
    std::string error;
    // Both writers share one work folder, and the tilesets are then found under its output
    // subfolders.
    ASSERT_TRUE(corva::writeB3dmTileset(testing_support::standInSurveyArea(), work, {}, &error)) << error;
    ASSERT_TRUE(corva::writePntsTileset(testing_support::standInSurveyArea(), work, {}, &error)) << error;

    const auto model = tiles::loadTilesetFile(dir.filePath("output/model/b3dm/tileset.json"));
    ASSERT_NE(model, nullptr);
    Walk m;
    walk(*model, &m);
    EXPECT_GE(m.tiles, 5);
    // Holds only if no primitive in the model came back with a null texture.
    EXPECT_EQ(m.textured, m.primitives);
    EXPECT_EQ(m.points, 0);

    const auto cloud = tiles::loadTilesetFile(dir.filePath("output/pointcloud/pnts/tileset.json"));
    ASSERT_NE(cloud, nullptr);
    Walk c;
    walk(*cloud, &c);
    EXPECT_GE(c.tiles, 5);
    EXPECT_EQ(c.primitives, 0);
    EXPECT_GT(c.points, 0);
}

} // namespace
