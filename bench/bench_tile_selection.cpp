// Tile selection per frame over a generated quadtree of 100,000 tiles, every tile's content
// already on the GPU, so each frame walks as deep as the camera's screen-space error asks:
// seen from far (a few tiles), at mid range, close over one corner (deep refinement), and with
// an error so large that every tile of the tree is walked and every leaf drawn.
#include "scene/views/tile_selection.h"

#include <benchmark/benchmark.h>

#include <QMatrix4x4>

#include <cmath>
#include <deque>

namespace {

constexpr int kNodes = 100000;
constexpr float kExtent = 10000;  // the root box is 20 km square

struct NoLoader : tiles::TileLoader {
    void startLoad(const tiles::LoadTicket&, const QString&, bool) override {}
    void releaseGpu(tiles::TileNode*) override {}
};

// Breadth-first quadtree: each tile splits its box in four and halves its error, until the
// tree holds kNodes tiles.
std::unique_ptr<tiles::TileNode> generatedTree(std::vector<tiles::TileNode*>* all)
{
    auto root = std::make_unique<tiles::TileNode>();
    root->halfAxes[0] = root->halfAxes[1] = kExtent;
    root->halfAxes[2] = 50;
    root->geometricError = 2000;
    root->contentPath = QStringLiteral("root.b3dm");
    std::deque<tiles::TileNode*> queue{root.get()};
    all->push_back(root.get());
    while (int(all->size()) < kNodes) {
        tiles::TileNode* parent = queue.front();
        queue.pop_front();
        for (int q = 0; q < 4 && int(all->size()) < kNodes; ++q) {
            auto child = std::make_unique<tiles::TileNode>();
            const float h = parent->halfAxes[0] / 2;
            child->centre[0] = parent->centre[0] + ((q & 1) ? h : -h);
            child->centre[1] = parent->centre[1] + ((q & 2) ? h : -h);
            child->halfAxes[0] = child->halfAxes[1] = h;
            child->halfAxes[2] = 50;
            child->geometricError = parent->geometricError / 2;
            child->contentPath = QStringLiteral("t.b3dm");
            all->push_back(child.get());
            queue.push_back(child.get());
            parent->children.push_back(std::move(child));
        }
    }
    return root;
}

tiles::FrameInputs cameraAt(QVector3D eye, QVector3D target)
{
    QMatrix4x4 projection;
    const float distance = (eye - target).length();
    projection.perspective(50, 16.f / 9, std::max(distance * 0.001f, 0.05f), kExtent * 20 + distance);
    return tiles::FrameInputs::lookingAt(projection, {eye.x(), eye.y(), eye.z()}, {target.x(), target.y(), target.z()},
                                         {0, 0, 1}, 1080);
}

void BM_SelectFrame(benchmark::State& state)
{
    NoLoader loader;
    tiles::TileSelection selection(&loader);
    std::vector<tiles::TileNode*> all;
    selection.setRoot(generatedTree(&all));
    for (tiles::TileNode* n : all) {
        n->state = tiles::TileState::Uploaded;
        selection.adoptUpload(n, 1);
    }
    tiles::FrameInputs views[] = {
        cameraAt({0, -40000, 30000}, {0, 0, 0}),          // far: the whole area
        cameraAt({0, -8000, 6000}, {0, 0, 0}),            // mid range
        cameraAt({-9000, -9600, 300}, {-8000, -8000, 0}), // low over one corner
        cameraAt({0, -40000, 30000}, {0, 0, 0}),          // whole area, every tile refined
    };
    views[3].viewportHeightPx = 1e9;  // the walk reaches every one of the 100,000 tiles
    const tiles::FrameInputs& frame = views[state.range(0)];
    qint64 drawn = 0;
    for (auto _ : state) {
        const QList<tiles::TileNode*> list = selection.selectFrame(frame);
        for (tiles::TileNode* n : list)
            selection.markDrawn(n);
        selection.evictTiles();
        drawn = list.size();
        benchmark::DoNotOptimize(list.constData());
    }
    state.counters["tree_nodes"] = double(all.size());
    state.counters["tiles_drawn"] = double(drawn);
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_SelectFrame)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("view")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
