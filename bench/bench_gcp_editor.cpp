// A 10,000-photograph project for the control-point editor: ranking the candidates of one point
// (with a triangulation and by ground distance), and gathering the photographs' positions from
// EXIF with an empty cache and again from the cache, beside the bare EXIF scan of the same
// files. The photographs are copies of one small JPEG that exiftool tagged with a position.
#include "gcp/gcp_candidates.h"
#include "gcp/gcp_editor_dialog.h"
#include "gcp/gcp_image_geo.h"
#include "scene/exif_metadata.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

namespace {

// Times the control-point editor's work on one synthetic survey, which flight() builds on first
// use and then shares by reference, so the benchmarks read the same photographs. The ranking pair
// takes its positions from memory, while the position benchmarks go back to the JPEG files or to a
// cache file. Each cache state has its own folder below the temporary directory, so emptying a
// cold cache leaves the warm ones alone. The editor pair runs the whole dialog and has to pump Qt
// events until its positions have arrived.
constexpr int kPhotos = 10000;

// Paths, poses and local positions are kept in step: index i means the same photograph in photos,
// at.photos and stats.imageLocal. The temporary directory lives as long as this object, so the
// paths stay readable until the program ends.
struct Flight {
    QTemporaryDir dir;
    QStringList photos;
    scene::AtResult at;
    GeoStats stats;

    Flight()
    {
        const QString base = dir.filePath("base.jpg");
        QImage img(64, 48, QImage::Format_RGB32);
        img.fill(Qt::darkGreen);
        img.save(base, "JPG");
        // execute() waits for exiftool to finish, so the copies made below already carry the
        // position.
        QProcess::execute("exiftool", {"-q", "-overwrite_original", "-GPSLatitude=22.55", "-GPSLatitudeRef=N",
                                       "-GPSLongitude=114.05", "-GPSLongitudeRef=E", "-GPSAltitude=120", base});
        scene::AtPhotogroup g;
        g.width = 5472;
        g.height = 3648;
        g.focalPx = 3650;
        g.cx = 2736;
        g.cy = 1824;
        at.photogroups = {g};
        at.origin[0] = 22.55;
        at.origin[1] = 114.05;
        at.hasOrigin = true;
        stats.centroidValid = true;
        stats.centroidLat = 22.55;
        stats.centroidLon = 114.05;
        for (int i = 0; i < kPhotos; ++i) {
            const QString p = dir.filePath(QStringLiteral("TS_%1.JPG").arg(i, 5, 10, QLatin1Char('0')));
            QFile::copy(base, p);
            photos << p;
            // A grid of 100 by 100 at 30 units spacing, running from -1500 to 1470 on both axes.
            // Photograph 5050 falls in column 50 of row 50, which gives x = 0 and y = 0, the
            // origin itself.
            const double x = (i % 100) * 30.0 - 1500;
            const double y = (i / 100) * 30.0 - 1500;
            scene::AtPhoto ph;
            ph.id = i;
            ph.imagePath = p;
            ph.centre[0] = x;
            ph.centre[1] = y;
            ph.centre[2] = 100;
            // Half a turn about the x axis: y and z change sign and the determinant stays +1, so
            // this is a proper rotation.
            const double R[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
            std::copy(R, R + 9, ph.rotation);
            ph.valid = true;
            at.photos.append(ph);
            stats.imageLocal.append(QPointF(x, y));
        }
        at.indexPhotos();
    }
};

// Built on the first call. The benchmarks call it ahead of their timing loops, so making 10,000
// files is not measured.
Flight& flight()
{
    static Flight f;
    return f;
}

// The point has the coordinates of the survey's origin, and its one observation is in photograph
// 5050, whose centre lies right above it.
GcpPoint centrePoint()
{
    GcpPoint p;
    p.id = "P";
    p.east = 114.05;
    p.north = 22.55;
    p.observations.append(GcpObservation{flight().photos[5050], 100, 100});
    return p;
}

void BM_RankWithTriangulation(benchmark::State& state)
{
    Flight& f = flight();
    const GcpPoint p = centrePoint();
    for (auto _ : state)
        benchmark::DoNotOptimize(rankCandidates(&p, f.photos, f.at, GcpCrs(), true, f.stats));
}

void BM_RankByGroundDistance(benchmark::State& state)
{
    Flight& f = flight();
    const GcpPoint p = centrePoint();
    // An empty result takes the camera poses away; the other arguments match the benchmark above,
    // so the two timings differ by this input alone.
    const scene::AtResult none;
    for (auto _ : state)
        benchmark::DoNotOptimize(rankCandidates(&p, f.photos, none, GcpCrs(), true, f.stats));
}

void BM_PositionsWithoutCache(benchmark::State& state)
{
    Flight& f = flight();
    const QString cache = f.dir.filePath("cold/image_gps.json");
    for (auto _ : state) {
        state.PauseTiming();
        // The pass before may have left a cache file, which would turn this one into a cached
        // read. The removal is kept out of the measured time.
        QFile::remove(cache);
        state.ResumeTiming();
        benchmark::DoNotOptimize(loadImageGeo(f.photos, cache, {}, false, true, TmParams(), nullptr));
    }
}

void BM_PositionsFromCache(benchmark::State& state)
{
    Flight& f = flight();
    const QString cache = f.dir.filePath("warm/image_gps.json");
    // An untimed first call fills the cache, so even the first measured pass finds it.
    loadImageGeo(f.photos, cache, {}, false, true, TmParams(), nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(loadImageGeo(f.photos, cache, {}, false, true, TmParams(), nullptr));
}

void BM_BareExifScan(benchmark::State& state)
{
    // Reads the files one after another on the calling thread; the count of valid positions gives
    // the loop a result that has to be computed.
    Flight& f = flight();
    for (auto _ : state) {
        int valid = 0;
        for (const QString& p : f.photos)
            valid += readExifGps(p).valid ? 1 : 0;
        benchmark::DoNotOptimize(valid);
    }
}

// The editor up to its first ranked list with the photographs' positions read.
void openEditor(benchmark::State& state, bool cached)
{
    Flight& f = flight();
    const QString cacheDir = f.dir.filePath(cached ? "editor-warm" : "editor-cold");
    // Declared outside the loop because the dialog is handed a pointer to it; the set outlives
    // every dialog made below.
    GcpSet set;
    GcpPoint p = centrePoint();
    set.points.append(p);
    if (cached)
        loadImageGeo(f.photos, cacheDir + "/image_gps.json", {}, false, true, TmParams(), nullptr);
    for (auto _ : state) {
        if (!cached) {
            state.PauseTiming();
            QFile::remove(cacheDir + "/image_gps.json");
            state.ResumeTiming();
        }
        GcpEditorDialog d(nullptr, &set, f.photos, 4326, QString(), cacheDir);
        // No event loop is running here, so events are processed by hand until the dialog reports
        // its positions. The 5 ms is an upper limit for one call, not a wait: with nothing pending
        // it returns at once and the condition is tested again.
        while (!d.positionsLoaded())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void BM_OpenEditorPositionsCached(benchmark::State& state)
{
    openEditor(state, true);
}

void BM_OpenEditorPositionsNotCached(benchmark::State& state)
{
    openEditor(state, false);
}

} // namespace

// Benchmarks run in the order they are registered, so in a full run this one triggers the building
// of the survey.
BENCHMARK(BM_OpenEditorPositionsCached)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenEditorPositionsNotCached)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RankWithTriangulation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RankByGroundDistance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PositionsWithoutCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PositionsFromCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareExifScan)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform plugin when constructed. A value set
    // by the caller is kept, so the dialogs can also be run on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
