// The streaming view's tile rules without a display: refinement by screen-space error, the
// six-loads limit, replacement and additive drawing, eviction, nested tilesets and the
// generation counter, driven by a loader that only records what it is asked.
#include "scene/views/tile_selection.h"

#include "scene/tileset_loader.h"
#include "scene/views/orbit_camera.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMatrix4x4>
#include <QTemporaryDir>

#include <cmath>
#include <vector>

using tiles::LoadOutcome;
using tiles::LoadTicket;
using tiles::TileMesh;
using tiles::TileNode;
using tiles::TileSelection;
using tiles::TileState;

namespace {

// Keeps each load pending until a test finishes it by its ticket, so the order and the outcome of
// loads are the test's choice. Tests declare it before the TileSelection that holds its address,
// so it is destroyed last.
struct FakeLoader : tiles::TileLoader {
    struct Started {
        LoadTicket ticket;
        QString path;
        bool nested;
    };
    std::vector<Started> started;
    std::vector<TileNode*> released;
    void startLoad(const LoadTicket& ticket, const QString& path, bool nested) override
    {
        started.push_back({ticket, path, nested});
    }
    void releaseGpu(TileNode* node) override { released.push_back(node); }
};

std::unique_ptr<TileNode> tile(const QString& content, double geometricError, float cx = 0, float half = 1)
{
    auto node = std::make_unique<TileNode>();
    node->centre[0] = cx;
    node->halfAxes[0] = node->halfAxes[1] = node->halfAxes[2] = half;
    node->geometricError = geometricError;
    node->contentPath = content;
    return node;
}

TileMesh onePoint()
{
    TileMesh mesh;
    mesh.points = {0, 0, 0, 1, 1, 1};
    return mesh;
}

// Looking straight down at the origin from `height` above it.
tiles::FrameInputs frameFrom(float height, double viewportPx = 1000)
{
    // A 50 degree field of view sees height * tan(25°) to each side at z = 0: 23.3 from a height
    // of 50 and 46.6 from 100. Whether a test tile is in view or culled follows from these limits.
    QMatrix4x4 proj;
    proj.perspective(50, 1, 0.05f, 100000);
    return tiles::FrameInputs::lookingAt(proj, {0, 0, height}, {0, 0, 0}, {0, 1, 0}, viewportPx);
}

TileNode* child(TileNode* parent, std::unique_ptr<TileNode> c)
{
    parent->children.push_back(std::move(c));
    return parent->children.back().get();
}

// Finishes every recorded load of the fake with one point (or a null tileset).
void finishAll(TileSelection& sel, FakeLoader& loader)
{
    // This walks the loader's own vector, so it relies on a finish call not starting another load:
    // a push_back here would invalidate the iteration.
    for (const auto& s : loader.started)
        s.nested ? sel.finishTileset(s.ticket, nullptr) : sel.finishContent(s.ticket, onePoint());
    loader.started.clear();
}

// Uploads what the list holds and draws it, as the view's frame does.
void drawFrame(TileSelection& sel, const QList<TileNode*>& list, std::int64_t bytesPerTile = 100)
{
    // Only a Loaded tile is uploaded, so one already on the GPU is not counted twice. Marking
    // comes before evictTiles, which spares what the current frame drew.
    for (TileNode* n : list) {
        if (n->state == TileState::Loaded)
            sel.adoptUpload(n, bytesPerTile);
        if (sel.isOnGpu(n))
            sel.markDrawn(n);
    }
    sel.evictTiles();
}

TEST(TileSelectionError, ExactlySixteenIsNotRefinedAndAboveIs)
{
    // With a 16 px viewport and an error equal to the denominator the quotient is exactly 16.
    FakeLoader loader;
    TileSelection sel(&loader);
    auto root = tile({}, 1);  // no content of its own: only refinement can ask for a load
    child(root.get(), tile("child.b3dm", 0));
    TileNode* r = root.get();
    sel.setRoot(std::move(root));

    const tiles::FrameInputs frame = frameFrom(100, 16);
    // Radius of the root's bounding sphere for half axes of 1. The distance runs from the eye to
    // the surface of that sphere: 100 - 1.732 = 98.268.
    const double half = std::sqrt(3.0);
    const double dist = 100.0 - half;
    // The error in pixels is geometricError * viewport / (2 * tan(25°) * dist). Setting
    // geometricError to the denominator, about 91.65, leaves 1 * 16.
    r->geometricError = 2 * std::tan(25 * M_PI / 180) * dist;
    sel.selectFrame(frame);
    ASSERT_EQ(sel.screenSpaceError(*r), 16.0);
    EXPECT_TRUE(loader.started.empty()) << "exactly 16 does not refine";

    r->geometricError *= 1.001;
    // No frame runs between the change and this line, so the value follows geometricError at once:
    // 16 * 1.001 = 16.016.
    EXPECT_GT(sel.screenSpaceError(*r), 16.0);
    sel.selectFrame(frame);
    ASSERT_EQ(loader.started.size(), 1u);
    EXPECT_EQ(loader.started[0].path, "child.b3dm");
}

TEST(TileSelectionError, ZeroGeometricErrorNeverRefines)
{
    FakeLoader loader;
    TileSelection sel(&loader);
    auto root = tile("root.b3dm", 0);
    child(root.get(), tile("child.b3dm", 50));
    TileNode* r = root.get();
    sel.setRoot(std::move(root));
    // At 1.5 the eye is inside the root's bounding sphere of radius 1.73, where the distance to
    // the surface is no longer positive. An error of 0 has to win over that, or the root would
    // refine and ask for its child.
    sel.selectFrame(frameFrom(1.5f));  // the eye almost inside the box
    EXPECT_EQ(sel.screenSpaceError(*r), 0.0);
    ASSERT_EQ(loader.started.size(), 1u);
    EXPECT_EQ(loader.started[0].path, "root.b3dm");
    EXPECT_EQ(r->children[0]->state, TileState::Unloaded);
}

TEST(TileSelectionLoads, SevenWantedStartSixAndTheSeventhWaitsForASlot)
{
    FakeLoader loader;
    TileSelection sel(&loader);
    auto root = tile({}, 1000);
    std::vector<TileNode*> kids;
    for (int i = 0; i < 7; ++i)
        kids.push_back(child(root.get(), tile(QStringLiteral("t%1.pnts").arg(i), 0, float(i) * 3)));
    sel.setRoot(std::move(root));

    sel.selectFrame(frameFrom(50));
    EXPECT_EQ(sel.inFlight(), 6);
    EXPECT_EQ(loader.started.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(kids[i]->state, TileState::Loading) << i;
    EXPECT_EQ(kids[6]->state, TileState::Unloaded);

    sel.selectFrame(frameFrom(50));
    EXPECT_EQ(loader.started.size(), 6u) << "no slot is free yet";

    EXPECT_EQ(sel.finishContent(loader.started[0].ticket, onePoint()), LoadOutcome::Loaded);
    // The text reads "tiles: 1 loaded / 5 loading". The seventh tile waits and appears in neither
    // number.
    EXPECT_EQ(sel.statsText(), QStringLiteral("瓦片：1 已载 / 5 加载中"));
    sel.selectFrame(frameFrom(50));
    EXPECT_EQ(kids[6]->state, TileState::Loading);
    EXPECT_EQ(sel.inFlight(), 6);
}

TEST(TileSelectionRefine, ReplacedParentStaysUntilEveryChildIsResolved)
{
    FakeLoader loader;
    TileSelection sel(&loader);
    auto root = tile("parent.b3dm", 1000, 0, 10);
    TileNode* a = child(root.get(), tile("a.b3dm", 0, -5, 5));
    TileNode* b = child(root.get(), tile("b.b3dm", 0, 5, 5));
    TileNode* failed = child(root.get(), tile("bad.b3dm", 0, 0, 5));
    // Lies a million units off, far beyond the 46.6 seen from height 100, so it stays unloaded and
    // must not hold the parent on screen either.
    TileNode* culled = child(root.get(), tile("far.b3dm", 0, 1e6f, 5));
    TileNode* parent = root.get();
    sel.setRoot(std::move(root));

    // Frame 1: nothing is ready; the visible children and the parent are asked for.
    QList<TileNode*> list = sel.selectFrame(frameFrom(100));
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(parent->state, TileState::Loading);
    EXPECT_EQ(culled->state, TileState::Unloaded) << "a culled tile is never loaded";
    ASSERT_EQ(loader.started.size(), 4u);
    LoadTicket bTicket;
    for (const auto& s : loader.started) {
        if (s.ticket.node == b)
            bTicket = s.ticket;
        else
            sel.finishContent(s.ticket, s.ticket.node == failed ? TileMesh() : onePoint());
    }
    loader.started.clear();
    EXPECT_EQ(failed->state, TileState::Failed);

    // Frame 2: a is ready, b still loading: the parent stands in.
    list = sel.selectFrame(frameFrom(100));
    // a is ready too but is left out, since a replacing child drawn beside its parent would show
    // the same region twice.
    EXPECT_EQ(list, QList<TileNode*>{parent});
    drawFrame(sel, list);
    EXPECT_TRUE(loader.started.empty());
    EXPECT_EQ(sel.finishContent(bTicket, onePoint()), LoadOutcome::Loaded);

    // Frame 3: every child is drawable, culled or failed: the children replace the parent.
    list = sel.selectFrame(frameFrom(100));
    // The failed and the culled child count as resolved but are not listed. If they held things
    // up, one broken tile would keep the coarse parent on screen for good.
    EXPECT_EQ(list, (QList<TileNode*>{a, b}));
}

TEST(TileSelectionRefine, AdditiveParentIsDrawnBeforeItsChildren)
{
    FakeLoader loader;
    TileSelection sel(&loader);
    auto root = tile("parent.pnts", 1000, 0, 10);
    root->refineAdd = true;
    TileNode* a = child(root.get(), tile("a.pnts", 0, -5, 5));
    TileNode* b = child(root.get(), tile("b.pnts", 0, 5, 5));
    a->refineAdd = b->refineAdd = true;
    TileNode* parent = root.get();
    sel.setRoot(std::move(root));

    sel.selectFrame(frameFrom(100));
    EXPECT_EQ(loader.started.size(), 3u) << "parent and children are asked for in one frame";
    finishAll(sel, loader);
    // Nothing was uploaded yet: Loaded is enough to be listed, and the upload is then made from
    // that list.
    EXPECT_EQ(sel.selectFrame(frameFrom(100)), (QList<TileNode*>{parent, a, b}));
}

TEST(TileSelectionEviction, LeastRecentlyDrawnGoFirstAndTheCurrentFrameStays)
{
    FakeLoader loader;
    TileSelection sel(&loader);
    auto root = tile({}, 1000, 0, 0);
    std::vector<TileNode*> kids;
    for (int i = 0; i < 4; ++i)
        kids.push_back(child(root.get(), tile(QStringLiteral("%1.b3dm").arg(i), 0, float(i) * 1000, 1)));
    sel.setRoot(std::move(root));
    constexpr std::int64_t kThirdBudget = TileSelection::kGpuBudgetBytes / 3;  // four exceed it

    // Draw tiles 0..3 in frames of their own: the view pans along the row.
    for (int i = 0; i < 4; ++i) {
        kids[i]->state = TileState::Loaded;
        kids[i]->mesh = onePoint();
    }
    for (int i = 0; i < 3; ++i) {
        // Each selectFrame advances the frame counter, so the tiles get different last-drawn
        // frames: 1, 2, 3 and then 4 for the last one. Tiles beyond x = 46.6 are culled here, but
        // the test marks them drawn without using the returned list.
        sel.selectFrame(frameFrom(100));
        sel.adoptUpload(kids[i], kThirdBudget);
        sel.markDrawn(kids[i]);
        sel.evictTiles();
    }
    EXPECT_TRUE(loader.released.empty()) << "exactly three thirds is within budget";

    sel.selectFrame(frameFrom(100));
    sel.adoptUpload(kids[3], kThirdBudget);
    sel.markDrawn(kids[3]);
    // Four shares are over the budget. Tile 0 was drawn in the oldest frame, and dropping it alone
    // gets back to three shares, so eviction stops there.
    EXPECT_EQ(sel.evictTiles(), 1);
    EXPECT_EQ(loader.released, std::vector<TileNode*>{kids[0]});
    EXPECT_EQ(kids[0]->state, TileState::Unloaded);
    EXPECT_EQ(sel.gpuBytes(), 3 * kThirdBudget);

    // A frame that draws more than the budget keeps all of it.
    loader.released.clear();
    kids[0]->state = TileState::Loaded;
    kids[0]->mesh = onePoint();
    sel.selectFrame(frameFrom(100));
    for (TileNode* n : kids) {
        // Only tile 0 is Loaded. The other three are still on the GPU, and uploading them again
        // would count their bytes twice. The total comes to four shares, all marked in this frame,
        // so evictTiles finds nothing it may drop.
        if (n->state == TileState::Loaded)
            sel.adoptUpload(n, kThirdBudget);
        sel.markDrawn(n);
    }
    EXPECT_EQ(sel.evictTiles(), 0);
    EXPECT_TRUE(loader.released.empty());
    EXPECT_GT(sel.gpuBytes(), TileSelection::kGpuBudgetBytes);
}

TEST(TileSelectionEviction, EvictedTileIsLoadedAndCountedAgain)
{
    FakeLoader loader;
    TileSelection sel(&loader);
    TileNode* r = nullptr;
    {
        auto root = tile("only.b3dm", 0);
        r = root.get();
        sel.setRoot(std::move(root));
    }
    sel.selectFrame(frameFrom(100));
    finishAll(sel, loader);
    drawFrame(sel, sel.selectFrame(frameFrom(100)));
    EXPECT_EQ(sel.loadedCount(), 1);
    // A tile on the GPU still counts as loaded, so it is this call that lowers the count.
    // evictTiles would have spared the tile, as it was drawn in the current frame.
    sel.evictTile(r);
    EXPECT_EQ(sel.loadedCount(), 0);
    sel.selectFrame(frameFrom(100));
    ASSERT_EQ(loader.started.size(), 1u);
    finishAll(sel, loader);
    EXPECT_EQ(sel.loadedCount(), 1);
}

TEST(TileSelectionFraming, RootBoxOrFirstChildWhenTheRootHasNone)
{
    auto root = tile({}, 10, 0, 0);
    root->halfAxes[0] = 3;
    root->halfAxes[1] = 4;
    root->halfAxes[2] = 0;
    tiles::FramingSphere s = TileSelection::framingSphere(*root);
    EXPECT_FLOAT_EQ(s.radius, 5.f);
    EXPECT_FLOAT_EQ(2.2f * s.radius, 11.f);

    // A box of zero size gives no usable sphere, so the first child's is taken: centre x = 7,
    // radius sqrt(3 * 2 * 2) = 3.46. The larger second child at x = 50 has no say.
    auto bare = tile({}, 10, 0, 0);
    TileNode* first = child(bare.get(), tile({}, 0, 7, 2));
    child(bare.get(), tile({}, 0, 50, 9));
    s = TileSelection::framingSphere(*bare);
    EXPECT_FLOAT_EQ(s.centre[0], first->centre[0]);
    EXPECT_FLOAT_EQ(s.radius, std::sqrt(12.f));
}

TEST(TileSelectionGeneration, ReplacingTheTilesetMidLoadDropsOldResults)
{
    FakeLoader loader;
    TileSelection sel(&loader);
    auto old = tile({}, 1000, 0, 0);
    for (int i = 0; i < 6; ++i)
        child(old.get(), tile(QStringLiteral("old%1.b3dm").arg(i), 0, float(i)));
    sel.setRoot(std::move(old));
    sel.selectFrame(frameFrom(100));
    ASSERT_EQ(sel.inFlight(), 6);
    // A copy, since the tickets are needed after the tree they point into is replaced. Their node
    // pointers must not be followed from then on.
    auto oldLoads = loader.started;
    loader.started.clear();

    auto fresh = tile({}, 1000, 0, 0);
    TileNode* n = child(fresh.get(), tile("new.b3dm", 0));
    sel.setRoot(std::move(fresh));
    EXPECT_EQ(sel.loadedCount(), 0);
    EXPECT_EQ(sel.inFlight(), 6) << "old loads keep their slots";
    sel.selectFrame(frameFrom(100));
    EXPECT_TRUE(loader.started.empty());

    // Each dropped result gives back its slot, six down to none, without adding to the loaded
    // count or touching the new tree.
    for (const auto& s : oldLoads)
        EXPECT_EQ(sel.finishContent(s.ticket, onePoint()), LoadOutcome::Dropped);
    EXPECT_EQ(sel.inFlight(), 0);
    EXPECT_EQ(sel.loadedCount(), 0);
    EXPECT_EQ(n->state, TileState::Unloaded);
    EXPECT_TRUE(n->mesh.isEmpty());

    sel.selectFrame(frameFrom(100));
    EXPECT_EQ(loader.started.size(), 1u);
}

TEST(TileSelectionNested, MergeTakesTheNestedTreeAndDropsTheFormerChildren)
{
    FakeLoader loader;
    TileSelection sel(&loader);
    // An error of 0 keeps the root from refining, so the first frame asks for the nested file and
    // leaves the former child alone.
    auto root = tile("sub/tileset.json", 0, 0, 10);
    root->nestedTileset = true;
    // A node with both children and nested content; one child's load runs during the merge.
    TileNode* former = child(root.get(), tile("former.b3dm", 0));
    TileNode* r = root.get();
    sel.setRoot(std::move(root));

    sel.selectFrame(frameFrom(100));
    ASSERT_EQ(loader.started.size(), 1u);
    EXPECT_TRUE(loader.started[0].nested);
    EXPECT_EQ(r->state, TileState::Loading);
    const LoadTicket nestedTicket = loader.started[0].ticket;
    // Start a load for the former child by hand, as a frame of an earlier layout would have.
    r->nestedTileset = false;
    r->children.back()->state = TileState::Unloaded;
    r->state = TileState::Failed;
    r->geometricError = 1000;
    sel.selectFrame(frameFrom(100));
    ASSERT_EQ(loader.started.size(), 2u);
    const LoadTicket formerTicket = loader.started[1].ticket;
    EXPECT_EQ(formerTicket.node, former);
    r->nestedTileset = true;
    r->state = TileState::Loading;
    r->geometricError = 0;

    auto nested = std::make_shared<TileNode>();
    nested->contentPath = "sub/root.b3dm";
    nested->geometricError = 40;
    nested->children.push_back(tile("sub/c.b3dm", 0));
    TileNode* newChild = nested->children.back().get();
    // The tile keeps its address and takes over the content path, error and children of the nested
    // root; newChild is moved, not copied. The state returns to Unloaded because sub/root.b3dm has
    // yet to be loaded.
    EXPECT_EQ(sel.finishTileset(nestedTicket, nested), LoadOutcome::Merged);
    EXPECT_FALSE(r->nestedTileset);
    EXPECT_EQ(r->contentPath, "sub/root.b3dm");
    EXPECT_EQ(r->geometricError, 40);
    EXPECT_EQ(r->state, TileState::Unloaded);
    ASSERT_EQ(r->children.size(), 1u);
    EXPECT_EQ(r->children[0].get(), newChild);

    // The former child is gone; its late result must not touch it (ASan would see it).
    EXPECT_EQ(sel.finishContent(formerTicket, onePoint()), LoadOutcome::Dropped);
    EXPECT_EQ(sel.inFlight(), 0);

    auto failing = std::make_unique<TileNode>();
    failing->contentPath = "missing.json";
    failing->nestedTileset = true;
    TileNode* f = failing.get();
    sel.setRoot(std::move(failing));
    loader.started.clear();
    sel.selectFrame(frameFrom(100));
    ASSERT_EQ(loader.started.size(), 1u);
    EXPECT_EQ(sel.finishTileset(loader.started[0].ticket, nullptr), LoadOutcome::Failed);
    EXPECT_EQ(f->state, TileState::Failed);
}

TEST(TileSelectionLoads, EmptyContentFailsWithoutCounting)
{
    FakeLoader loader;
    TileSelection sel(&loader);
    auto root = tile("broken.b3dm", 0);
    TileNode* r = root.get();
    sel.setRoot(std::move(root));
    sel.selectFrame(frameFrom(100));
    ASSERT_EQ(loader.started.size(), 1u);
    EXPECT_EQ(sel.finishContent(loader.started[0].ticket, TileMesh()), LoadOutcome::Failed);
    EXPECT_EQ(r->state, TileState::Failed);
    EXPECT_EQ(sel.statsText(), QStringLiteral("瓦片：0 已载 / 0 加载中"));
    loader.started.clear();
    EXPECT_TRUE(sel.selectFrame(frameFrom(100)).isEmpty());
    EXPECT_TRUE(loader.started.empty()) << "Failed is final";
}

// The frame the streaming view draws for a camera framed on `root`, as its paintGL builds it.
tiles::FrameInputs viewFrameOn(const TileNode& root, float width = 1280, float height = 800)
{
    const tiles::FramingSphere framing = TileSelection::framingSphere(root);
    OrbitCamera camera;
    camera.reset(framing.centre.data(), framing.radius);
    QMatrix4x4 projection;
    projection.perspective(50, width / height, std::max(camera.distance * 0.001f, 0.05f),
                           camera.sceneRadius * 20 + camera.distance);
    const scene::Vec3f eye = camera.eye();
    return tiles::FrameInputs::lookingAt(projection, {eye[0], eye[1], eye[2]},
                                         {camera.target[0], camera.target[1], camera.target[2]}, {0, 0, 1}, height);
}

// Far from the origin (earth-centred coordinates) a tile framed by the view is in view and
// loaded whatever the size of its box: the culling does not hang on single-precision rounding.
TEST(TileSelectionFarFromOrigin, AFramedTileIsLoadedWhateverItsSize)
{
    const float places[][3] = {
        {-2178384.f, 4388916.f, 4069998.f},  // earth-centred, 40 N 116 E
        {4201000.f, 168000.f, 4780000.f},    // 49 N 2 E
        {6378137.f, 0.f, 0.f},               // on the equator at 0 E
        {-1333000.f, -4654000.f, 4137000.f}, // 40 N 106 W
    };
    for (const auto& at : places) {
        // Each place has a coordinate above 4194304, where neighbouring floats are 0.5 apart. The
        // smallest box is only as wide as one such step, so rounding can be as large as the tile
        // itself.
        for (const float size : {0.5f, 1.f, 2.f, 3.5f, 4.f, 5.f, 6.f, 7.5f, 10.f, 12.f, 25.f, 60.f}) {
            FakeLoader loader;
            TileSelection sel(&loader);
            auto root = tile("points.pnts", 0);
            for (int k = 0; k < 3; ++k) {
                root->centre[k] = at[k];
                root->halfAxes[k] = size / 2;
            }
            // Built before the root is moved into the selection, as the framing reads its box.
            const tiles::FrameInputs frame = viewFrameOn(*root);
            sel.setRoot(std::move(root));
            sel.selectFrame(frame);
            // The root has content and an error of 0, so one started load means that it passed the
            // culling.
            EXPECT_EQ(loader.started.size(), 1u) << "box of " << size << " m at " << at[0] << ", " << at[1] << ", " << at[2];
        }
    }
}

// A loader that reads nested tilesets from disk when asked (content loads give one point).
void finishFromDisk(TileSelection& sel, FakeLoader& loader)
{
    // The list is taken out first, so the loop runs over its own vector and loader.started is
    // empty for the next frame's loads.
    const auto started = std::exchange(loader.started, {});
    for (const auto& s : started) {
        if (s.nested) {
            std::unique_ptr<TileNode> nested = tiles::loadTilesetFile(s.path);
            sel.finishTileset(s.ticket, std::shared_ptr<TileNode>(std::move(nested)));
        } else {
            sel.finishContent(s.ticket, onePoint());
        }
    }
}

int treeDepth(const TileNode& root)
{
    int deepest = 0;
    std::vector<std::pair<const TileNode*, int>> stack{{&root, 1}};
    while (!stack.empty()) {
        // Copied, not bound by reference, because pop_back destroys the element.
        const auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto& c : node->children)
            stack.push_back({c.get(), depth + 1});
    }
    return deepest;
}

// A nested tileset that names its own file, or one already on the path, is not loaded again:
// its tile fails with a message, and the tree stops growing. Distinct files nest at most
// kMaxTilesetNesting deep.
TEST(TileSelectionNested, LoopsAndDeepNestingStopGrowingTheTree)
{
    QTemporaryDir dir;
    // Each file holds a root and one child whose content is childUri, so merging one file into a
    // tile deepens the tree by one level.
    const auto write = [&](const QString& name, const QString& childUri) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral(R"({"asset":{"version":"1.0"},"geometricError":500,"root":{)"
                               R"("boundingVolume":{"box":[0,0,0,10,0,0,0,10,0,0,0,10]},"geometricError":500,)"
                               R"("refine":"REPLACE","children":[{"boundingVolume":{"box":[0,0,0,10,0,0,0,10,0,0,0,10]},)"
                               R"("geometricError":400,"content":{"uri":"%1"}}]}})")
                    .arg(childUri)
                    .toUtf8());
    };
    write("self.json", "self.json");
    // The detour through sub/ spells the same folder differently, so the loop back to a.json is
    // found only if paths are normalised before they are compared.
    write("a.json", "sub/../b.json");
    write("b.json", "a.json");
    // c0 to c40 are 41 distinct files, so a loop check cannot stop this chain. The nesting limit
    // has to, long before points.pnts.
    for (int i = 0; i < 40; ++i)
        write(QStringLiteral("c%1.json").arg(i), QStringLiteral("c%1.json").arg(i + 1));
    write("c40.json", "points.pnts");

    struct Case {
        QString file;
        QString message;
        int maxDepth;
    };
    // The messages say that the nesting forms a loop, or goes beyond 16 levels, and was skipped.
    // The depths are upper bounds: self.json gives 2 levels, and a.json gives 3, as b.json adds
    // one.
    const QList<Case> cases = {
        {"self.json", "瓦片集嵌套成环，已跳过：", 3},
        {"a.json", "瓦片集嵌套成环，已跳过：", 4},
        {"c0.json", "瓦片集嵌套超过 16 层，已跳过：", 2 * TileSelection::kMaxTilesetNesting + 2},
    };
    for (const Case& c : cases) {
        FakeLoader loader;
        TileSelection sel(&loader);
        const QString path = dir.filePath(c.file);
        // The file's own path goes in too, since a child that names the root's file can only be
        // recognised if that path is known.
        sel.setRoot(tiles::loadTilesetFile(path), path);
        QStringList messages;
        int nestedLoads = 0;
        // Each level needs a frame to be requested before it can be merged. 80 frames are enough
        // for all 40 files after c0, so without the limit the tree would grow to the end of the
        // chain.
        for (int frame = 0; frame < 80; ++frame) {
            sel.selectFrame(frameFrom(40));
            for (const auto& s : loader.started)
                nestedLoads += s.nested ? 1 : 0;
            finishFromDisk(sel, loader);
            // takeMessages hands over a message once, so a single entry after 80 frames shows that
            // the failed tile was not reported again.
            messages += sel.takeMessages();
        }
        ASSERT_TRUE(sel.root());
        EXPECT_LE(treeDepth(*sel.root()), c.maxDepth) << c.file.toStdString();
        EXPECT_LE(nestedLoads, TileSelection::kMaxTilesetNesting) << c.file.toStdString();
        ASSERT_EQ(messages.size(), 1) << c.file.toStdString() << " " << messages.join(" | ").toStdString();
        EXPECT_TRUE(messages[0].startsWith(c.message)) << messages[0].toStdString();
        // The walk stays quiet after that: the failed tile is final.
        EXPECT_TRUE(sel.takeMessages().isEmpty());
    }
}

} // namespace

TEST(TileSelectionLoads, AFinishedLoadStartsTheNextWaitingTileWithoutAFrame)
{
    FakeLoader loader;
    TileSelection sel(&loader);
    auto root = tile({}, 1000);
    std::vector<TileNode*> kids;
    // The ninth tile spans x = 23 to 25 and straddles the edge of the view near 23.3, which is
    // enough to be wanted: 9 - 6 = 3 tiles wait.
    for (int i = 0; i < 9; ++i)
        kids.push_back(child(root.get(), tile(QStringLiteral("t%1.pnts").arg(i), 0, float(i) * 3)));
    sel.setRoot(std::move(root));

    sel.selectFrame(frameFrom(50));
    ASSERT_EQ(loader.started.size(), 6u);
    EXPECT_EQ(sel.waitingLoads(), 3);
    EXPECT_EQ(sel.startWaitingLoads(), 0) << "no slot is free";

    // Two loads finish between frames: the next two tiles of the selection's order start.
    sel.finishContent(loader.started[0].ticket, onePoint());
    sel.finishContent(loader.started[1].ticket, onePoint());
    // Finishing only frees slots. startWaitingLoads has to be called to fill them, and it returns
    // how many loads it started.
    EXPECT_EQ(sel.startWaitingLoads(), 2);
    EXPECT_EQ(sel.inFlight(), 6);
    ASSERT_EQ(loader.started.size(), 8u);
    EXPECT_EQ(loader.started[6].ticket.node, kids[6]);
    EXPECT_EQ(loader.started[7].ticket.node, kids[7]);
    EXPECT_EQ(kids[8]->state, TileState::Unloaded);
    EXPECT_EQ(sel.frameCounter(), 1) << "no frame was counted";
}

TEST(TileSelectionLoads, ACameraMoveRequestsTheNewViewsTilesAndForgetsTheOldWishes)
{
    FakeLoader loader;
    TileSelection sel(&loader);
    // Seven tiles around the origin, and one far away that only a view from above it sees.
    auto root = tile({}, 1000, 0, 2000);
    std::vector<TileNode*> near;
    for (int i = 0; i < 7; ++i)
        near.push_back(child(root.get(), tile(QStringLiteral("n%1.pnts").arg(i), 0, float(i) * 3)));
    TileNode* far = child(root.get(), tile(QStringLiteral("far.pnts"), 0, 1000));
    sel.setRoot(std::move(root));

    sel.selectFrame(frameFrom(50));
    ASSERT_EQ(loader.started.size(), 6u);
    EXPECT_EQ(sel.waitingLoads(), 1);

    // The camera looks at the far tile now; the seventh near tile is no longer wanted.
    QMatrix4x4 proj;
    proj.perspective(50, 1, 0.05f, 100000);
    // From above x = 1000 the view covers about 976.7 to 1023.3 at z = 0, so the near tiles, which
    // end at x = 19, are all outside it.
    const tiles::FrameInputs moved = tiles::FrameInputs::lookingAt(proj, {1000, 0, 50}, {1000, 0, 0}, {0, 1, 0}, 1000);
    // requestLoads replaces the waiting list without counting a frame: still one entry, now the
    // far tile instead of the seventh near one. Loads already running keep their slots, so the far
    // tile starts only after one of them finishes.
    sel.requestLoads(moved);
    EXPECT_EQ(sel.frameCounter(), 1);
    EXPECT_EQ(sel.waitingLoads(), 1);
    sel.finishContent(loader.started[0].ticket, onePoint());
    EXPECT_EQ(sel.startWaitingLoads(), 1);
    EXPECT_EQ(loader.started.back().ticket.node, far);
    EXPECT_EQ(near[6]->state, TileState::Unloaded);
    EXPECT_LE(sel.inFlight(), TileSelection::kMaxLoadsInFlight);
}

TEST(TileSelectionLoads, AMergedTilesetsChildrenAreRequestedAtOnceAndItsFormerOnesNever)
{
    FakeLoader loader;
    TileSelection sel(&loader);
    auto root = tile({}, 1000, 0, 100);
    for (int i = 0; i < 6; ++i)
        child(root.get(), tile(QStringLiteral("t%1.pnts").arg(i), 0, float(i) * 3));
    // A nested tileset, with a child of its own that the merge replaces.
    TileNode* nestedNode = child(root.get(), tile(QStringLiteral("sub/tileset.json"), 1000, 30, 5));
    nestedNode->nestedTileset = true;
    child(nestedNode, tile(QStringLiteral("former.pnts"), 0, 30));
    sel.setRoot(std::move(root));

    sel.selectFrame(frameFrom(200));
    ASSERT_EQ(loader.started.size(), 6u);
    // The node's error of 1000 is enough to refine it, yet only the node itself waits: its present
    // child is not asked for while the nested file is outstanding.
    ASSERT_EQ(sel.waitingLoads(), 1) << "the nested tileset waits";
    sel.finishContent(loader.started[0].ticket, onePoint());
    ASSERT_EQ(sel.startWaitingLoads(), 1);
    const LoadTicket nestedTicket = loader.started.back().ticket;
    ASSERT_EQ(nestedTicket.node, nestedNode);

    // No frame follows the merge: the selection runs again for the last view.
    auto nested = std::make_shared<TileNode>();
    nested->children.push_back(tile("sub/c.pnts", 0, 30));
    EXPECT_EQ(sel.finishTileset(nestedTicket, nested), LoadOutcome::Merged);
    // The waiting list dates from before the merge. Running the selection again with the last view
    // finds the merged child, sub/c.pnts, without a new frame.
    sel.requestLoadsAgain();
    // Entries 1 to 5 are the plain tiles still loading; 0 was finished above and 6 is the nested
    // file.
    for (int i = 1; i < 6; ++i)
        sel.finishContent(loader.started[std::size_t(i)].ticket, onePoint());
    sel.startWaitingLoads();
    for (const auto& s : loader.started)
        EXPECT_NE(s.path, QStringLiteral("former.pnts"));
    EXPECT_EQ(loader.started.back().path, QStringLiteral("sub/c.pnts"));
}
