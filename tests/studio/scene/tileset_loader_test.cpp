/*
 * Checks how a tileset's JSON becomes a tree of TileNode objects: refinement mode, bounding box,
 * content path and the state of a fresh node. Most tests pass JSON text straight to
 * parseTileNode() or parseBoxVolume() with made-up folders, since parsing needs no files. The file
 * tests go through loadTilesetFile(), which returns null for anything without a usable root. Wrong
 * values inside a tile are expected to fall back to defaults instead of failing the whole tree.
 */
#include "support/test_paths.h"

#include "scene/tileset_loader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <array>

using tiles::TileNode;

namespace {

// Text that does not parse gives an empty object without any error, so a typo in a test's JSON
// would silently test an empty tile.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonArray array(const char* json)
{
    return QJsonDocument::fromJson(json).array();
}

// Writes under one fixed name, so a second call with the same folder replaces the earlier tileset.
std::unique_ptr<TileNode> tileset(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath("tileset.json");
    EXPECT_TRUE(testing_support::writeFile(path, text));
    return tiles::loadTilesetFile(path);
}

// --- Refinement -------------------------------------------------------------------------------

TEST(TilesetRefinement, ChildrenWithoutRefineInheritTheirParentsMode)
{
    const QJsonObject root = object(R"({
        "children": [
            {"refine": "add", "children": [{}, {"refine": "REPLACE"}, {"refine": "Additive"}]},
            {}
        ]})");
    // The last argument is the mode inherited from above. The root has no "refine" of its own, so
    // it takes this false, and so does its second child.
    const auto node = tiles::parseTileNode(root, QDir("/data"), false);
    EXPECT_FALSE(node->refineAdd);
    const TileNode& add = *node->children.at(0);
    EXPECT_TRUE(add.refineAdd);
    EXPECT_TRUE(add.children.at(0)->refineAdd);   // inherits ADD
    EXPECT_FALSE(add.children.at(1)->refineAdd);  // replaces under an additive parent
    EXPECT_TRUE(add.children.at(2)->refineAdd);   // begins with "Add"
    EXPECT_FALSE(node->children.at(1)->refineAdd);
}

TEST(TilesetRefinement, EmptyOrNonStringRefineFallsBackToTheInheritedFlag)
{
    for (const char* json : {R"({"refine": ""})", R"({"refine": 7})", "{}"}) {
        // Run with both inherited values, because a fixed default would pass one of the two
        // checks.
        EXPECT_TRUE(tiles::parseTileNode(object(json), QDir("/data"), true)->refineAdd) << json;
        EXPECT_FALSE(tiles::parseTileNode(object(json), QDir("/data"), false)->refineAdd) << json;
    }
}

// --- Boxes ------------------------------------------------------------------------------------

TEST(TilesetBox, ExtentsContainTheBoxHoweverItIsTurned)
{
    struct Case {
        const char* box;
        std::array<float, 6> expected;
    };
    // Twelve numbers are a centre followed by three half-axis vectors. The extent along x is the
    // sum of the absolute x parts of all three, and likewise for y and z. For the box turned 45
    // degrees that is 3 + 1 + 0 = 4 in x and y, and 1 in z. Fewer than twelve entries give all
    // zeros, while a thirteenth is ignored.
    const Case cases[] = {
        {"[1, 2, 3, 4, 0, 0, 0, 5, 0, 0, 0, 6]", {1, 2, 3, 4, 5, 6}},
        // Axes swapped and one negated: a diagonal-only reading would give (0, 0, 2) and cull
        // a tile that is on screen.
        {"[0, 0, 0, 0, 5, 0, -4, 0, 0, 0, 0, 2]", {0, 0, 0, 4, 5, 2}},
        // Turned 45 degrees about Z: half-axes (3, 3, 0) and (-1, 1, 0).
        {"[10, 20, 30, 3, 3, 0, -1, 1, 0, 0, 0, 1]", {10, 20, 30, 4, 4, 1}},
        {"[1, 2, 3, 4, 0, 0, 0, 5, 0, 0, 0]", {0, 0, 0, 0, 0, 0}},       // 11 numbers
        {"[\"a\", 2, 3, 4, 0, \"b\", 0, 5, 0, 0, 0, 6, 99]", {0, 2, 3, 4, 5, 6}},  // non-numbers read 0
        {"[]", {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::array<float, 6> got = tiles::parseBoxVolume(array(c.box));
        for (int k = 0; k < 6; ++k)
            EXPECT_FLOAT_EQ(got[k], c.expected[k]) << c.box << " element " << k;
    }
}

TEST(TilesetBox, TileWithoutABoxHasTheZeroBox)
{
    // Regions and spheres are not turned into a box, and a geometricError that is not a number
    // reads as 0.
    const auto node = tiles::parseTileNode(
        object(R"({"boundingVolume": {"region": [0, 0, 1, 1, 0, 10], "sphere": [1, 2, 3, 4]},
                   "geometricError": "big"})"),
        QDir("/data"), false);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(node->centre[k], 0.f);
        EXPECT_EQ(node->halfAxes[k], 0.f);
    }
    EXPECT_EQ(node->geometricError, 0.0);
}

// --- Content names ----------------------------------------------------------------------------

TEST(TilesetContent, NamesResolveAgainstTheTilesetFolder)
{
    struct Case {
        const char* content;
        QString path;
        bool nested;
    };
    // "uri" is preferred and "url" used only when it is missing or empty. Dot segments are folded
    // away, also when they lead out of the folder, and an absolute path ignores the folder. A name
    // ending in .json in any case marks a nested tileset; with "?x=1" behind it the suffix is no
    // longer json. Percent signs are not decoded.
    const Case cases[] = {
        {R"({"uri": "a.b3dm"})", "/data/set/a.b3dm", false},
        {R"({"url": "a.b3dm"})", "/data/set/a.b3dm", false},
        {R"({"uri": "", "url": "b.pnts"})", "/data/set/b.pnts", false},
        {R"({"uri": "u.b3dm", "url": "ignored.b3dm"})", "/data/set/u.b3dm", false},
        {R"({"uri": "./sub/deeper/../../other/./x.b3dm"})", "/data/set/other/x.b3dm", false},
        {R"({"uri": "../up.b3dm"})", "/data/up.b3dm", false},
        {R"({"uri": "/abs/../root/t.b3dm"})", "/root/t.b3dm", false},
        {R"({"uri": "sub/Nested.JSON"})", "/data/set/sub/Nested.JSON", true},
        {R"({"uri": "a%20b.json?x=1"})", "/data/set/a%20b.json?x=1", false},  // used literally
        {R"({"uri": "a%20b.json"})", "/data/set/a%20b.json", true},
        {R"({})", QString(), false},
    };
    for (const Case& c : cases) {
        QJsonObject tile;
        tile["content"] = object(c.content);
        const auto node = tiles::parseTileNode(tile, QDir("/data/set"), false);
        EXPECT_EQ(node->contentPath, c.path) << c.content;
        EXPECT_EQ(node->nestedTileset, c.nested) << c.content;
    }
}

TEST(TilesetContent, ChildThatIsNotAnObjectIsADefaultTile)
{
    // The number and the null each keep their place in the list as an empty tile, so the real
    // child stays at index 1. They still inherit the additive mode passed in.
    const auto node = tiles::parseTileNode(object(R"({"children": [3, {"content": {"uri": "c.b3dm"}}, null]})"),
                                           QDir("/d"), true);
    ASSERT_EQ(node->children.size(), 3u);
    EXPECT_TRUE(node->children[0]->contentPath.isEmpty());
    EXPECT_TRUE(node->children[0]->children.empty());
    EXPECT_EQ(node->children[1]->contentPath, "/d/c.b3dm");
    EXPECT_TRUE(node->children[2]->refineAdd);
}

// --- Files ------------------------------------------------------------------------------------

TEST(TilesetFile, UnusableFilesGiveNull)
{
    QTemporaryDir dir;
    // The first text lacks its closing brace and the second has an array at the top. An empty root
    // object is refused just like a missing one or one that is an array.
    for (const QByteArray& text : {QByteArray("{\"root\": {\"geometricError\": 1}"), QByteArray("[{\"root\": {}}]"),
                                  QByteArray("{\"root\": {}}"), QByteArray("{\"root\": [1]}"),
                                  QByteArray("{\"asset\": {}}"), QByteArray("")})
        EXPECT_EQ(tileset(dir, text), nullptr) << text.constData();
    EXPECT_EQ(tiles::loadTilesetFile(dir.filePath("missing.json")), nullptr);
    EXPECT_EQ(tiles::loadTilesetFile(dir.path()), nullptr);  // a folder
}

TEST(TilesetFile, FreshTreeHoldsNoContentAndStartsUnloaded)
{
    QTemporaryDir dir;
    // Neither r.b3dm nor c.pnts exists in the folder, so the tree can only be built if loading a
    // tileset does not open its content.
    const auto root = tileset(dir, R"({"root": {"geometricError": 12.5, "refine": "ADD",
        "content": {"uri": "r.b3dm"}, "children": [{"content": {"uri": "c.pnts"}}]}})");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->geometricError, 12.5);
    // Cleaned on the expected side as well, because the loader returns a path in cleaned form.
    EXPECT_EQ(root->contentPath, QDir::cleanPath(dir.filePath("r.b3dm")));
    for (const TileNode* n : {root.get(), root->children.at(0).get()}) {
        EXPECT_EQ(n->state, tiles::TileState::Unloaded);
        EXPECT_TRUE(n->mesh.isEmpty());
        EXPECT_EQ(n->lastUsedFrame, 0);
    }
}

// The same legacy tileset as written by an older writer and after the 3D Tiles tools upgraded
// it ("url" to "uri", "add" to "ADD") reads as the same tree.
TEST(TilesetFile, LegacyAndUpgradedToolsTilesetsReadAlike)
{
    // Both folders must pass the same checks, so differences in spelling cannot reach the tree.
    // The trace names the folder when one fails.
    for (const char* folder : {"tiles/legacy", "tiles/upgraded"}) {
        SCOPED_TRACE(folder);
        const QString dir = testing_support::testDataPath(folder);
        const auto root = tiles::loadTilesetFile(dir + "/tileset.json");
        ASSERT_NE(root, nullptr);
        EXPECT_FALSE(root->refineAdd);
        EXPECT_EQ(root->geometricError, 50.0);
        EXPECT_EQ(root->contentPath, QDir::cleanPath(dir + "/quad.b3dm"));
        EXPECT_FLOAT_EQ(root->centre[0], 5.f);
        EXPECT_FLOAT_EQ(root->halfAxes[1], 10.f);
        ASSERT_EQ(root->children.size(), 2u);
        const TileNode& points = *root->children[0];
        EXPECT_TRUE(points.refineAdd);
        EXPECT_FLOAT_EQ(points.halfAxes[0], 4.f);
        EXPECT_FLOAT_EQ(points.halfAxes[1], 5.f);
        EXPECT_FLOAT_EQ(points.halfAxes[2], 2.f);
        EXPECT_EQ(points.contentPath, dir + "/points.pnts");
        ASSERT_EQ(points.children.size(), 1u);
        const TileNode& nested = *points.children[0];
        // This tile inherits the additive mode from the points tile above it, not from the root,
        // which replaces.
        EXPECT_TRUE(nested.refineAdd);
        EXPECT_TRUE(nested.nestedTileset);
        EXPECT_EQ(nested.contentPath, dir + "/sub/Nested.JSON");
        const TileNode& region = *root->children[1];
        // The second child has no box that could be read, so its extents are all zero.
        EXPECT_EQ(region.halfAxes[0] + region.halfAxes[1] + region.halfAxes[2], 0.f);

        // A nested tileset stays a single node in the outer tree and is loaded by a separate call
        // on its contentPath. Its own content, though named from inside the sub folder, has to
        // resolve to the quad.b3dm beside the outer tileset.
        const auto inner = tiles::loadTilesetFile(nested.contentPath);
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->contentPath, QDir::cleanPath(dir + "/quad.b3dm"));
    }
}

} // namespace
