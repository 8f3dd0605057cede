// The project dock with a project of 10,000 photographs in 8 camera groups and every product on
// disk: the tree rebuild (stage file unchanged, so not parsed again), a whole dock refresh with
// its result-availability walk on the pool, and beside them the one parse of the stage file that
// a new pack costs.
#include "app/project_dock_panel.h"
#include "app/project_tree_panel.h"
#include "common/task_files.h"
#include "core/project_record.h"
#include "core/project_session.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int kPhotos = 10000;
constexpr int kCameras = 8;

struct Fixture {
    QTemporaryDir dir;
    ProjectRecord record;

    Fixture()
    {
        record.initNew(dir.path() + "/project", "bench", "at_ortho_mesh");
        const QString w = record.workingDir();
        QJsonArray cameras;
        for (int c = 1; c <= kCameras; ++c)
            cameras.append(QJsonObject{{"id", c}, {"group", QString("g%1").arg(c)},
                {"meta_data", QJsonObject{{"camera_name", "Tessaly TS-20"}, {"exif_id", c % 2 ? "TS-20" : "TS-30"},
                                          {"width", 5472}, {"height", 3648}, {"focal_source", 1}, {"lock_flags", 0},
                                          {"parameters", QJsonArray{3650, 3650, 2736, 1824, 0, 0, 0, 0, 0}}}}});
        QJsonArray images;
        for (int i = 0; i < kPhotos; ++i) {
            const QString path = QString("%1/photos/FLIGHT_%2/TS_%3.JPG").arg(dir.path()).arg(i % kCameras).arg(i, 5, 10, QChar('0'));
            record.images.append(path);
            images.append(QJsonObject{{"path", path}, {"id", i},
                {"meta_data", QJsonObject{{"camera_id", i % kCameras + 1}, {"pos_sigma", QJsonArray{0.02, 0.02, 0.05}},
                                          {"rtk_flag", 50}, {"pos_sigma_source", 1}}}});
        }
        writeScrambledJson(w + "/reconstruction01.json",
                           QJsonDocument(QJsonObject{{"camera_meta_data", cameras}, {"image_meta_data", images}}));
        // Every product, the model as 3D Tiles only (the walk that costs most) over a thousand tiles.
        for (const char* f : {"kvat02.bin", "output/images/dom.png", "output/pointcloud/pnts/tileset.json"})
            touch(w + "/" + f);
        for (int t = 0; t < 1000; ++t)
            touch(QString("%1/output/model/b3dm/tiles/%2/%3.b3dm").arg(w).arg(t % 16).arg(t));
        touch(w + "/output/model/b3dm/tileset.json");
    }
    static void touch(const QString& path)
    {
        QDir().mkpath(path.section('/', 0, -2));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_ParseStageFile(benchmark::State& state)
{
    const QString path = fixture().record.stageTaskFilePath("at");
    for (auto _ : state)
        benchmark::DoNotOptimize(scene::readImageMetaIndex(path).cameraIdByPathKey.size());
}

void BM_TreeRebuild(benchmark::State& state)
{
    ProjectTreePanel panel;
    panel.rebuild(&fixture().record, 12);
    for (auto _ : state)
        panel.rebuild(&fixture().record, 12);
    state.counters["stage_reads"] = panel.stageIndexCache().reads();
}

// What the GUI thread spends on a refresh: clear, gcp count, tree, summary, the walk handed out.
void BM_DockRefreshGuiThread(benchmark::State& state)
{
    ProjectSession session(fixture().record);
    ProjectDockPanel dock;
    dock.setSession(&session);
    for (auto _ : state) {
        dock.refresh();
        state.PauseTiming();
        QEventLoop loop;
        QObject::connect(&dock, &ProjectDockPanel::resultAvailabilityUpdated, &loop, &QEventLoop::quit);
        loop.exec();
        state.ResumeTiming();
    }
}

// A refresh until the result items show what is on disk.
void BM_DockRefreshUntilAvailability(benchmark::State& state)
{
    ProjectSession session(fixture().record);
    ProjectDockPanel dock;
    dock.setSession(&session);
    for (auto _ : state) {
        QEventLoop loop;
        QObject::connect(&dock, &ProjectDockPanel::resultAvailabilityUpdated, &loop, &QEventLoop::quit);
        dock.refresh();
        loop.exec();
    }
}

void BM_ResultAvailabilityWalk(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(findResultAvailability(fixture().record).model);
}

} // namespace

BENCHMARK(BM_ParseStageFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DockRefreshGuiThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DockRefreshUntilAvailability)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResultAvailabilityWalk)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
