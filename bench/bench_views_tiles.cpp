// The streaming view on a real display (tools/run-benchmarks.sh runs it under Xvfb): how fast an
// unloaded tileset of 1,000 tiles (textured b3dm and pnts, half each) is streamed until the
// view settles, beside the bare decoding of the same tiles on the same thread pool in the same
// run; and the GPU bytes the view holds while it pans along a tileset far larger than its
// 768 MiB budget (400 tiles with 1024 x 1024 textures, about 1.6 GiB in all).
#include "scene/tile_content.h"
#include "scene/views/tile_upload.h"
#include "scene/views/tiles_3d_view.h"

#include "tileset_generator.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QWheelEvent>
#include <QtConcurrent>

#include <atomic>

namespace {

constexpr int kSettleTiles = 1000;
constexpr int kLargeTiles = 400;
constexpr int kLargeTexture = 1024;

struct Generated {
    Generated(int count, int columns, bool mixed, int texture, bool rootBox)
    {
        paths = tileset_generator::writeTileset(dir.path(), count, columns, mixed, texture, rootBox);
    }
    QString tileset() const { return dir.filePath("tileset.json"); }
    QTemporaryDir dir;
    QStringList paths;
};

const Generated& settleTileset()
{
    static const Generated g(kSettleTiles, 40, true, 64, true);
    return g;
}

// Runs the event loop until `done` holds after a frame, or the time is up.
bool runUntil(Tiles3DView& view, const std::function<bool()>& done, int timeoutMs)
{
    QEventLoop loop;
    bool ok = false;
    const auto check = [&] {
        if (done()) {
            ok = true;
            loop.quit();
        }
    };
    QObject::connect(&view, &QOpenGLWidget::frameSwapped, &loop, check);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    view.update();
    loop.exec();
    return ok;
}

bool settled(const Tiles3DView& view)
{
    const tiles::TileSelection& s = view.selection();
    return s.inFlight() == 0 && s.loadedCount() > 0 && s.drawnThisFrame() == s.loadedCount();
}

void BM_StreamUntilSettled(benchmark::State& state)
{
    const Generated& g = settleTileset();
    Tiles3DView view;
    view.resize(1280, 720);
    view.show();
    int loaded = 0;
    for (auto _ : state) {
        if (!view.loadTileset(g.tileset()) || !runUntil(view, [&] { return settled(view); }, 300000)) {
            state.SkipWithError("the view did not settle");
            return;
        }
        loaded = view.selection().loadedCount();
    }
    state.counters["tiles_loaded"] = loaded;
    state.counters["tiles_per_second"] = benchmark::Counter(double(loaded) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_DecodeSameTilesOnThreadPool(benchmark::State& state)
{
    const QStringList& paths = settleTileset().paths;
    for (auto _ : state) {
        std::atomic<int> decoded{0};
        QtConcurrent::blockingMap(QThreadPool::globalInstance(), paths, [&](const QString& path) {
            if (!tiles::loadTileContent(path).isEmpty())
                decoded.fetch_add(1, std::memory_order_relaxed);
        });
        if (decoded.load() != paths.size())
            state.SkipWithError("a tile did not decode");
    }
    state.counters["tiles_per_second"] =
        benchmark::Counter(double(paths.size()) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["threads"] = QThreadPool::globalInstance()->maxThreadCount();
}

void BM_GpuBytesWhilePanningALargeTileset(benchmark::State& state)
{
    static const Generated g(kLargeTiles, kLargeTiles, false, kLargeTexture, false);
    const double tileMib = double(tiles::tileUploadBytes(tiles::loadTileContent(g.paths.front()))) / 1048576;
    Tiles3DView view;
    view.resize(1280, 720);
    view.show();
    std::int64_t maxBytes = 0;
    int loads = 0;
    QObject::connect(&view, &QOpenGLWidget::frameSwapped, &view,
                     [&] { maxBytes = std::max(maxBytes, view.selection().gpuBytes()); });
    QObject::connect(&view, &Tiles3DView::statsChanged, &view, [&] { ++loads; });
    for (auto _ : state) {
        if (!view.loadTileset(g.tileset())) {
            state.SkipWithError("no tileset");
            return;
        }
        // North up (a double click on the compass), so the row runs to the right; back off
        // until some 30 tiles are in view, then pan along the row to its end. A frame that
        // starts no load has everything in view drawn.
        const QPointF compass(view.rect().right() - 40, view.rect().top() + 44);
        QMouseEvent dbl(QEvent::MouseButtonDblClick, compass, view.mapToGlobal(compass), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &dbl);
        const QPointF middle(640, 360);
        for (int i = 0; i < 40; ++i) {
            QWheelEvent out(middle, view.mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                            Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&view, &out);
        }
        for (int step = 0; step < 360; ++step) {
            if (!runUntil(view, [&] { return view.selection().inFlight() == 0; }, 60000)) {
                state.SkipWithError("a pan step did not settle");
                return;
            }
            QKeyEvent right(QEvent::KeyPress, Qt::Key_D, Qt::NoModifier);
            QCoreApplication::sendEvent(&view, &right);
        }
    }
    state.counters["tileset_mib"] = tileMib * kLargeTiles;
    state.counters["budget_mib"] = 768;
    state.counters["max_gpu_mib"] = double(maxBytes) / 1048576;
    state.counters["stats_reports"] = loads;
}

} // namespace

BENCHMARK(BM_DecodeSameTilesOnThreadPool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StreamUntilSettled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GpuBytesWhilePanningALargeTileset)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
