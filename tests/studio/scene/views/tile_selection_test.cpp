// The streaming view's tile rules without a display: refinement by screen-space error, the
// six-loads limit, replacement and additive drawing, eviction, nested tilesets and the
// generation counter, driven by a loader that only records what it is asked.
#include "scene/views/tile_selection.h"

#include <gtest/gtest.h>

#include <QMatrix4x4>

#include <cmath>
#include <vector>

using tiles::LoadOutcome;
using tiles::LoadTicket;
using tiles::TileMesh;
using tiles::TileNode;
using tiles::TileSelection;
using tiles::TileState;

namespace {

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
    QMatrix4x4 proj;
    proj.perspective(50, 1, 0.05f, 100000);
    QMatrix4x4 view;
    view.lookAt({0, 0, height}, {0, 0, 0}, {0, 1, 0});
    tiles::FrameInputs f;
    f.mvp = proj * view;
    f.eye = {0, 0, height};
    f.viewportHeightPx = viewportPx;
    return f;
}

TileNode* child(TileNode* parent, std::unique_ptr<TileNode> c)
{
    parent->children.push_back(std::move(c));
    return parent->children.back().get();
}

// Finishes every recorded load of the fake with one point (or a null tileset).
void finishAll(TileSelection& sel, FakeLoader& loader)
{
    for (const auto& s : loader.started)
        s.nested ? sel.finishTileset(s.ticket, nullptr) : sel.finishContent(s.ticket, onePoint());
    loader.started.clear();
}

// Uploads what the list holds and draws it, as the view's frame does.
void drawFrame(TileSelection& sel, const QList<TileNode*>& list, std::int64_t bytesPerTile = 100)
{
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
    const float half = std::sqrt(3.f);
    const double dist = double(100.f) - double(half);
    r->geometricError = 2 * std::tan(25 * M_PI / 180) * dist;
    sel.selectFrame(frame);
    ASSERT_EQ(sel.screenSpaceError(*r), 16.0);
    EXPECT_TRUE(loader.started.empty()) << "exactly 16 does not refine";

    r->geometricError *= 1.001;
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
    EXPECT_EQ(list, QList<TileNode*>{parent});
    drawFrame(sel, list);
    EXPECT_TRUE(loader.started.empty());
    EXPECT_EQ(sel.finishContent(bTicket, onePoint()), LoadOutcome::Loaded);

    // Frame 3: every child is drawable, culled or failed: the children replace the parent.
    list = sel.selectFrame(frameFrom(100));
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
        sel.selectFrame(frameFrom(100));
        sel.adoptUpload(kids[i], kThirdBudget);
        sel.markDrawn(kids[i]);
        sel.evictTiles();
    }
    EXPECT_TRUE(loader.released.empty()) << "exactly three thirds is within budget";

    sel.selectFrame(frameFrom(100));
    sel.adoptUpload(kids[3], kThirdBudget);
    sel.markDrawn(kids[3]);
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
    auto oldLoads = loader.started;
    loader.started.clear();

    auto fresh = tile({}, 1000, 0, 0);
    TileNode* n = child(fresh.get(), tile("new.b3dm", 0));
    sel.setRoot(std::move(fresh));
    EXPECT_EQ(sel.loadedCount(), 0);
    EXPECT_EQ(sel.inFlight(), 6) << "old loads keep their slots";
    sel.selectFrame(frameFrom(100));
    EXPECT_TRUE(loader.started.empty());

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

} // namespace

TEST(TileSelectionLoads, AFinishedLoadStartsTheNextWaitingTileWithoutAFrame)
{
    FakeLoader loader;
    TileSelection sel(&loader);
    auto root = tile({}, 1000);
    std::vector<TileNode*> kids;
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
    QMatrix4x4 view;
    view.lookAt({1000, 0, 50}, {1000, 0, 0}, {0, 1, 0});
    tiles::FrameInputs moved;
    moved.mvp = proj * view;
    moved.eye = {1000, 0, 50};
    moved.viewportHeightPx = 1000;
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
    ASSERT_EQ(sel.waitingLoads(), 1) << "the nested tileset waits";
    sel.finishContent(loader.started[0].ticket, onePoint());
    ASSERT_EQ(sel.startWaitingLoads(), 1);
    const LoadTicket nestedTicket = loader.started.back().ticket;
    ASSERT_EQ(nestedTicket.node, nestedNode);

    // No frame follows the merge: the selection runs again for the last view.
    auto nested = std::make_shared<TileNode>();
    nested->children.push_back(tile("sub/c.pnts", 0, 30));
    EXPECT_EQ(sel.finishTileset(nestedTicket, nested), LoadOutcome::Merged);
    sel.requestLoadsAgain();
    for (int i = 1; i < 6; ++i)
        sel.finishContent(loader.started[std::size_t(i)].ticket, onePoint());
    sel.startWaitingLoads();
    for (const auto& s : loader.started)
        EXPECT_NE(s.path, QStringLiteral("former.pnts"));
    EXPECT_EQ(loader.started.back().path, QStringLiteral("sub/c.pnts"));
}
