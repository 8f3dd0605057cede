// How long the main window's GUI thread is ever blocked while it opens the two heaviest
// products: a 100,000,000-point LAS point cloud (thinned to the 4,000,000-point budget) and a
// triangulation of 2,000,000 tie points, one after the other through the main window's result views, in a
// shown window at 1560 x 940. An event-loop probe (a 0 ms timer) records the longest gap between
// two of its turns, from the first request until the second product has been drawn. Beside it,
// in the same run, the readers alone on the benchmark's thread: the time the pool spends.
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

#include <cstring>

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

// The longest gap between two turns of the event loop while `until` is false; `stage`, when
// given, is read at each turn and the longest gap of each stage value is kept in `perStage`.
double longestGapMs(const std::function<bool()>& until, const int* stage = nullptr, double* perStage = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        if (stage && perStage)
            perStage[*stage] = std::max(perStage[*stage], double(now - last) / 1e6);
        last = now;
    });
    probe.start();
    while (!until())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 now = clock.nsecsElapsed();
    return double(std::max(longest, now - last)) / 1e6;
}

void BM_ShellOpensLasAndTriangulation(benchmark::State& state)
{
    BenchProject project;
    double worstGap = 0;
    // [1] while the point cloud decodes and is shown, [2] the same for the triangulation,
    // [3] the second after it (the first frames with the new data).
    double stageGaps[4] = {0, 0, 0, 0};
    for (auto _ : state) {
        AppShell shell;
        shell.show();
        const AppShellTestAccess parts(shell);
        parts.openProjectDir(project.path);
        ProjectSession* s = parts.sessionManager()->findByPath(project.path);
        if (!s)
            std::abort();
        QElapsedTimer settle;
        settle.start();
        longestGapMs([&] { return settle.elapsed() > 1000; }); // the window's first paints
        QElapsedTimer total;
        total.start();
        int stage = 0;
        QElapsedTimer afterLast;
        const double gap = longestGapMs([&] {
            if (stage == 0) {
                parts.openResult(s, ResultKind::PointCloud);
                stage = 1;
            } else if (stage == 1 && !parts.loadingResult()) {
                parts.openResult(s, ResultKind::At);
                stage = 2;
            } else if (stage == 2 && !parts.loadingResult()) {
                afterLast.start();
                stage = 3;
            }
            // A second after the last result: its upload and first frames are included.
            return stage == 3 && afterLast.elapsed() > 1000;
        }, &stage, stageGaps);
        worstGap = std::max(worstGap, gap);
        state.SetIterationTime(double(total.nsecsElapsed()) / 1e9);
        state.counters["status"] = parts.statusLabel()->text().startsWith(QStringLiteral("空三：")) ? 1 : 0;
    }
    state.counters["max_gui_block_ms"] = worstGap;
    state.counters["block_ms_pointcloud"] = stageGaps[1];
    state.counters["block_ms_at"] = stageGaps[2];
    state.counters["block_ms_after"] = stageGaps[3];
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
