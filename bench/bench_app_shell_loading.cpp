// How long the main window's GUI thread is ever blocked while it opens the two heaviest
// products: a 100,000,000-point LAS point cloud (thinned to the 4,000,000-point budget) and a
// triangulation of 2,000,000 tie points, one after the other through the main window's result views, in a
// shown window at 1560 x 940. An event-loop probe (a 0 ms timer) records the longest gap between
// two of its turns and charges it to the product being opened; the next product is asked for
// only after the previous one's whole set was drawn and swapped and its moving and resting
// frames were timed. Per product: the longest block (gaps that held a resting full frame's draw
// are counted apart), the upload, the first subset and first full frame, and the steady moving
// and resting frames. Beside it, in the same run, the readers alone on the benchmark's thread.
// Run under a display: tools/xvfb-exec.sh build-rel/bench/bench_app_shell_loading
#include "bench_support.h"
#include "las_file_generator.h"

#include "studio/scene/at_binary_writer.h"

#include "app/app_shell.h"
#include "support/app_shell_test_access.h"
#include "core/project_record.h"
#include "core/session_manager.h"
#include "scene/at_scene.h"
#include "scene/las_reader.h"
#include "scene/views/scene_3d_widget.h"
#include "scene/views/viewport_widget.h"
#include "workflow/result_loading.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int kTiePoints = 2'000'000;
constexpr int kPhotos = 2000;

QString atFile()
{
    const QString dir = QDir::tempPath() + QStringLiteral("/tessaly-bench");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/shell_at_2m.bin");
    if (QFile::exists(path))
        return path;
    at_binary::File head;
    head.photos.clear();
    for (int i = 0; i < kPhotos; ++i) {
        at_binary::Photo p = at_binary::photoAt(i, "/survey/flight/TS_" + QByteArray::number(i) + ".JPG");
        p.t[0] = -(i % 50) * 20.0;
        p.t[1] = -(i / 50) * 20.0;
        head.photos.append(p);
    }
    head.writePoints = false;
    QFile out(path + ".part");
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    at_binary::Writer w;
    w.bytes(head.bytes());
    w.i32(kTiePoints);
    out.write(w.out);
    at_binary::Writer pts;
    for (int i = 0; i < kTiePoints; ++i) {
        pts.f64((i % 1999) * 0.5);
        pts.f64((i / 1999) * 1.0);
        pts.f64((i % 97) * 0.1);
        pts.u8(std::uint8_t(i));
        pts.u8(std::uint8_t(i >> 8));
        pts.u8(120);
    }
    out.write(pts.out);
    out.close();
    QFile::rename(path + ".part", path);
    return path;
}

// A project whose products are the two files.
struct BenchProject {
    QTemporaryDir dir;
    QString path;
    BenchProject()
    {
        path = dir.path() + QStringLiteral("/project");
        ProjectRecord record;
        if (!record.initNew(path, QStringLiteral("bench"), QStringLiteral("at_ortho_mesh")))
            std::abort();
        QDir().mkpath(path + QStringLiteral("/output/pointcloud/las"));
        if (!QFile::link(QString::fromStdString(hundredMillionPointLas()), path + QStringLiteral("/output/pointcloud/las/points.las")) ||
            !QFile::link(atFile(), path + QStringLiteral("/kvat02.bin")))
            std::abort();
    }
};

// What one product cost the GUI thread, from its request until its resting frames.
struct ProductFigures {
    double blockMs = 0;        // longest gap between two turns of the event loop, resting full frames apart
    double loadBlockMs = 0;    // the same from the request until the whole set was swapped
    double movingBlockMs = 0;  // the same while the camera moves
    double restingGapMs = 0;   // longest gap that held a resting full frame's draw
    double uploadMs = 0;       // the data set's upload, over all its frames
    double firstSubsetMs = -1; // draw of the first frame of a subset after the upload
    double firstFullMs = -1;   // draw of the first frame of the whole set
    double movingMs = 0;       // median moving frame: wheel event to swapped frame
    double movingDrawMs = 0;   // its draw
    double restingMs = 0;      // median resting frame: repaint request to swapped frame
    double restingDrawMs = 0;  // its draw
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the event loop until `until`, with a 0 ms probe that keeps the longest gap between two of
// its turns in `f`; a gap in which the view drew a resting full frame counts apart.
void runProbed(Scene3DWidget& view, ProductFigures& f, const std::function<bool()>& until, double* phaseBlock = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 seenFrame = view.lastFrame().number;
    const auto account = [&] {
        const qint64 now = clock.nsecsElapsed();
        const double gap = double(now - last) / 1e6;
        const Scene3DWidget::FrameReport& r = view.lastFrame();
        const bool restingFull = r.number != seenFrame && !r.uploading && !r.moving && r.stride == 1
                                 && r.points + r.triangles > 0;
        if (r.number != seenFrame) {
            if (r.uploadMs > 0)
                f.uploadMs = r.uploadMs;
            if (!r.uploading && r.points + r.triangles > 0) {
                if (r.stride > 1 && f.firstSubsetMs < 0)
                    f.firstSubsetMs = r.drawMs;
                if (r.stride == 1 && f.firstFullMs < 0)
                    f.firstFullMs = r.drawMs;
            }
        }
        seenFrame = r.number;
        (restingFull ? f.restingGapMs : f.blockMs) = std::max(restingFull ? f.restingGapMs : f.blockMs, gap);
        if (phaseBlock && !restingFull)
            *phaseBlock = std::max(*phaseBlock, gap);
        last = now;
    };
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, account);
    probe.start();
    while (!until())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    account();
}

// Waits for the next swapped frame of `view` and returns the time from `start` to it.
double untilSwapped(Scene3DWidget& view, ProductFigures& f, const std::function<void()>& start,
                    double* phaseBlock = nullptr)
{
    bool swapped = false;
    const QMetaObject::Connection c = QObject::connect(&view, &QOpenGLWidget::frameSwapped, [&] { swapped = true; });
    QElapsedTimer t;
    t.start();
    start();
    runProbed(view, f, [&] { return swapped || t.elapsed() > 30000; }, phaseBlock);
    QObject::disconnect(c);
    return double(t.nsecsElapsed()) / 1e6;
}

void wheelOnce(Scene3DWidget& view, int delta)
{
    const QPointF at(view.width() / 2.0, view.height() / 2.0);
    QWheelEvent e(at, view.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &e);
}

// One product through AppShell::openResult: decoded on the pool, uploaded in slices, its first
// frames; then moving frames (one wheel step each, swapped before the next) and, once the camera
// rests, resting frames. The next product starts only after this one's last frame was swapped.
ProductFigures openAndShow(AppShell& shell, ProjectSession* s, Scene3DWidget& view, ResultKind kind)
{
    ProductFigures f;
    const qint64 before = view.lastFrame().number;
    const AppShellTestAccess parts(shell);
    parts.openResult(s, kind);
    // Decoded, handed over, every slice sent and the whole set drawn and swapped.
    bool fullSwapped = false;
    const QMetaObject::Connection c = QObject::connect(&view, &QOpenGLWidget::frameSwapped, [&] {
        const Scene3DWidget::FrameReport& r = view.lastFrame();
        fullSwapped = fullSwapped || (r.number > before && view.uploadDone() && !r.uploading && r.stride == 1
                                      && r.points + r.triangles > 0);
    });
    QElapsedTimer t;
    t.start();
    runProbed(view, f, [&] { return (fullSwapped && !parts.loadingResult()) || t.elapsed() > 120000; }, &f.loadBlockMs);
    QObject::disconnect(c);

    std::vector<double> moving, movingDraw, resting, restingDraw;
    for (int i = 0; i < 10; ++i) {
        const double ms = untilSwapped(view, f, [&] { wheelOnce(view, i % 2 ? -120 : 120); }, &f.movingBlockMs);
        if (i >= 2 && view.lastFrame().moving) { // the first two settle the subset
            moving.push_back(ms);
            movingDraw.push_back(view.lastFrame().drawMs);
        }
    }
    // The rest: the view repaints by itself once the camera has been still for a moment.
    QElapsedTimer rest;
    rest.start();
    runProbed(view, f, [&] { return !view.lastFrame().moving || rest.elapsed() > 10000; });
    for (int i = 0; i < 3; ++i) {
        const double ms = untilSwapped(view, f, [&] { view.update(); });
        resting.push_back(ms);
        restingDraw.push_back(view.lastFrame().drawMs);
    }
    f.movingMs = median(moving);
    f.movingDrawMs = median(movingDraw);
    f.restingMs = median(resting);
    f.restingDrawMs = median(restingDraw);
    return f;
}

void report(benchmark::State& state, const char* product, const ProductFigures& f)
{
    const std::string p(product);
    state.counters[p + "_block_ms"] = f.blockMs;
    state.counters[p + "_load_block_ms"] = f.loadBlockMs;
    state.counters[p + "_moving_block_ms"] = f.movingBlockMs;
    state.counters[p + "_resting_gap_ms"] = f.restingGapMs;
    state.counters[p + "_upload_ms"] = f.uploadMs;
    state.counters[p + "_first_subset_ms"] = f.firstSubsetMs;
    state.counters[p + "_first_full_ms"] = f.firstFullMs;
    state.counters[p + "_moving_ms"] = f.movingMs;
    state.counters[p + "_moving_draw_ms"] = f.movingDrawMs;
    state.counters[p + "_resting_ms"] = f.restingMs;
    state.counters[p + "_resting_draw_ms"] = f.restingDrawMs;
}

void BM_ShellOpensLasAndTriangulation(benchmark::State& state)
{
    BenchProject project;
    ProductFigures cloud, at;
    for (auto _ : state) {
        AppShell shell;
        shell.show();
        const AppShellTestAccess parts(shell);
        parts.openProjectDir(project.path);
        ProjectSession* s = parts.sessionManager()->findByPath(project.path);
        auto* view = shell.findChild<Scene3DWidget*>();
        if (!s || !view)
            std::abort();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1000) // the window's first paints
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QElapsedTimer total;
        total.start();
        cloud = openAndShow(shell, s, *view, ResultKind::PointCloud);
        at = openAndShow(shell, s, *view, ResultKind::At);
        state.SetIterationTime(double(total.nsecsElapsed()) / 1e9);
        state.counters["status"] = parts.statusLabel()->text().startsWith(QStringLiteral("空三：")) ? 1 : 0;
    }
    // The figures of the last iteration.
    report(state, "pointcloud", cloud);
    report(state, "at", at);
    state.counters["max_gui_block_ms"] = std::max(cloud.blockMs, at.blockMs);
}

void BM_ReadersAlone(benchmark::State& state)
{
    const QString las = QString::fromStdString(hundredMillionPointLas());
    const QString at = atFile();
    for (auto _ : state) {
        const scene::PointCloudData cloud = scene::readLasPoints(las, kLasPointBudget);
        const scene::AtScene scene = scene::loadAtScene(at, kAtScenePointBudget);
        benchmark::DoNotOptimize(cloud.points.constData());
        benchmark::DoNotOptimize(scene.points.constData());
        state.counters["las_points_kept"] = double(cloud.pointCount());
        state.counters["tie_points_kept"] = double(scene.points.size() / 6);
    }
}

// Where the triangulation's block goes: handing the decoded scene to a shown viewport, and the
// first frame drawn with it, each on the GUI thread.
void BM_ViewportTakesTheTriangulation(benchmark::State& state)
{
    const scene::AtScene atScene = scene::loadAtScene(atFile(), kAtScenePointBudget);
    for (auto _ : state) {
        ViewportWidget viewport;
        viewport.resize(1280, 800);
        viewport.show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QElapsedTimer t;
        t.start();
        viewport.showAtScene(atScene);
        const double handOver = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        viewport.grab();
        state.counters["show_ms"] = handOver;
        state.counters["first_frame_ms"] = double(t.nsecsElapsed()) / 1e6;
    }
}

BENCHMARK(BM_ViewportTakesTheTriangulation)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ShellOpensLasAndTriangulation)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ReadersAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tessaly"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaly"));
    {
        // The map page never reaches out.
        QSettings settings(QStringLiteral("Tessaly"), QStringLiteral("Tessaly"));
        for (const char* key : {"map/gaodeImageryHost", "map/gaodeRoadHost", "map/osmHost"})
            settings.setValue(QLatin1String(key), QStringLiteral("http://127.0.0.1:9"));
    }
    bench_support::readAllBytes(hundredMillionPointLas());  // warm the page cache for both
    bench_support::readAllBytes(atFile().toStdString());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
