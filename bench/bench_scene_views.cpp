// The 3D scene view at 1280 x 800 with each budget the studio loads (2,000,000 tie points with
// 2,000 frustums, 4,000,000 LAS points, a textured mesh of 2,000,000 triangles): the time to
// read the file, the frames from the hand-over until the set is drawn (its upload goes in slices,
// the longest frame is kept), a steady frame after a camera move (a subset when the whole set
// is dear) and a resting frame (the whole set), all in one run; the empty view's frame is the peer (clear, read back). Then the time and peak
// memory of opening a 20000 x 20000 orthophoto in the image view, with the longest time it holds the GUI thread. Frames are timed through
// grabFramebuffer, which renders synchronously and reads the 1280 x 800 picture back.
// Run under a display: tools/xvfb-exec.sh build-rel/bench/bench_scene_views
#include "bench_support.h"

#include "studio/scene/at_binary_writer.h"
#include "studio/scene/views/tiff_fixture.h"

#include "scene/at_scene.h"
#include "scene/las_reader.h"
#include "scene/obj_reader.h"
#include "scene/views/image_2d_view.h"
#include "scene/views/scene_3d_widget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

namespace {

constexpr int kTiePoints = 2'000'000;
constexpr int kPhotos = 2000;
constexpr int kLasPoints = 4'000'000;
constexpr int kGrid = 1000; // (kGrid)^2 quads = 2,000,000 triangles
constexpr int kWidth = 1280, kHeight = 800;

QString tmpPath(const char* name)
{
    const QString dir = QDir::tempPath() + QStringLiteral("/tessaly-bench");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + QLatin1String(name);
}

QString atFile()
{
    const QString path = tmpPath("views_at_2m.bin");
    if (QFile::exists(path))
        return path;
    at_binary::File head;
    head.photos.clear();
    for (int i = 0; i < kPhotos; ++i) {
        // A 50 x 40 grid of photographs 20 m apart, 100 m up.
        at_binary::Photo p = at_binary::photoAt(i, "/survey/flight/TS_" + QByteArray::number(i) + ".JPG");
        p.t[0] = -(i % 50) * 20.0;
        p.t[1] = -(i / 50) * 20.0;
        head.photos.append(p);
    }
    head.writePoints = false;
    QFile out(path + ".part");
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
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

QString lasFile()
{
    return QString::fromStdString(bench_support::generated("views_las_4m.las", [](std::FILE* f) {
        unsigned char h[375] = {};
        std::memcpy(h, "LASF", 4);
        h[24] = 1;
        h[25] = 2;
        const std::uint32_t offset = 375, count = kLasPoints;
        std::memcpy(h + 96, &offset, 4);
        h[104] = 2;
        const std::uint16_t rec = 26;
        std::memcpy(h + 105, &rec, 2);
        std::memcpy(h + 107, &count, 4);
        const double scale = 0.01, off = 0;
        for (int i = 0; i < 3; ++i) {
            std::memcpy(h + 131 + 8 * i, &scale, 8);
            std::memcpy(h + 155 + 8 * i, &off, 8);
        }
        std::fwrite(h, 1, sizeof h, f);
        std::vector<unsigned char> r(26);
        for (int i = 0; i < kLasPoints; ++i) {
            const std::int32_t x = i % 2000 * 25, y = i / 2000 * 25, z = (x + y) % 3000;
            std::memcpy(r.data(), &x, 4);
            std::memcpy(r.data() + 4, &y, 4);
            std::memcpy(r.data() + 8, &z, 4);
            const std::uint16_t c[3] = {std::uint16_t(x % 256), 128, 64};
            std::memcpy(r.data() + 20, c, 6);
            std::fwrite(r.data(), 1, r.size(), f);
        }
    }));
}

QString objFile()
{
    const QString texture = tmpPath("views_mesh_texture.jpg");
    if (!QFile::exists(texture)) {
        QImage t(4096, 4096, QImage::Format_RGB32);
        for (int y = 0; y < t.height(); ++y)
            for (int x = 0; x < t.width(); ++x)
                t.setPixel(x, y, qRgb(x % 256, y % 256, 128));
        t.save(texture, "JPG", 90);
    }
    return QString::fromStdString(bench_support::generated("views_mesh_2m.obj", [](std::FILE* f) {
        std::FILE* mtl = std::fopen((QFileInfo(tmpPath("views_mesh.mtl")).filePath()).toLocal8Bit().constData(), "wb");
        std::fprintf(mtl, "newmtl ground\nmap_Kd views_mesh_texture.jpg\n");
        std::fclose(mtl);
        std::fprintf(f, "mtllib views_mesh.mtl\nusemtl ground\n");
        for (int j = 0; j <= kGrid; ++j)
            for (int i = 0; i <= kGrid; ++i) {
                std::fprintf(f, "v %d %d %.2f\n", i, j, ((i * 7 + j * 3) % 50) * 0.1);
                std::fprintf(f, "vt %.5f %.5f\n", double(i) / kGrid, double(j) / kGrid);
            }
        std::fprintf(f, "vn 0 0 1\n");
        for (int j = 0; j < kGrid; ++j)
            for (int i = 0; i < kGrid; ++i) {
                const int a = j * (kGrid + 1) + i + 1, b = a + 1, c = a + kGrid + 1, d = c + 1;
                std::fprintf(f, "f %d/%d/1 %d/%d/1 %d/%d/1\nf %d/%d/1 %d/%d/1 %d/%d/1\n", a, a, b, b, d, d, a, a, d, d, c, c);
            }
    }));
}

Scene3DWidget& view3d()
{
    static Scene3DWidget* view = [] {
        auto* v = new Scene3DWidget;
        v->resize(kWidth, kHeight);
        v->show();
        QCoreApplication::processEvents();
        return v;
    }();
    return *view;
}

void nudgeCamera(Scene3DWidget& view)
{
    QWheelEvent e(QPointF(640, 400), QPointF(640, 400), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &e);
}

// One benchmark triple per data kind: read, first frame with upload, steady frame.
template <typename Data>
struct Kind {
    std::function<Data()> read;
    std::function<void(Scene3DWidget&, const Data&)> show;
};

template <typename Data>
void readBench(benchmark::State& state, const Kind<Data>& kind)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(kind.read());
}

// Every frame from the hand-over until the set has been sent and drawn (a subset first when
// it is large), and the longest of them: the upload goes in slices over several frames.
template <typename Data>
void firstFrameBench(benchmark::State& state, const Kind<Data>& kind)
{
    const Data data = kind.read();
    Scene3DWidget& view = view3d();
    double longest = 0;
    int frames = 0;
    for (auto _ : state) {
        kind.show(view, data);
        frames = 0;
        do {
            QElapsedTimer t;
            t.start();
            const QImage frame = view.grabFramebuffer();
            benchmark::DoNotOptimize(frame.constBits());
            longest = std::max(longest, double(t.nsecsElapsed()) / 1e6);
            ++frames;
        } while (!view.uploadDone() || view.lastFrame().points + view.lastFrame().triangles == 0);
    }
    state.counters["frames"] = frames;
    state.counters["longest_frame_ms"] = longest;
    state.counters["first_drawn_stride"] = view.lastFrame().stride;
    state.counters["upload_ms"] = view.lastFrame().uploadMs;
}

// A frame after a camera move: a subset when the whole set would take too long.
template <typename Data>
void frameBench(benchmark::State& state, const Kind<Data>& kind)
{
    const Data data = kind.read();
    Scene3DWidget& view = view3d();
    kind.show(view, data);
    while (!view.uploadDone())
        view.grabFramebuffer();
    for (auto _ : state) {
        nudgeCamera(view);
        const QImage frame = view.grabFramebuffer();
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["stride"] = view.lastFrame().stride;
    state.counters["draw_ms"] = view.lastFrame().drawMs;
}

// A frame of a camera at rest: the whole set.
template <typename Data>
void restingFrameBench(benchmark::State& state, const Kind<Data>& kind)
{
    const Data data = kind.read();
    Scene3DWidget& view = view3d();
    kind.show(view, data);
    while (!view.uploadDone())
        view.grabFramebuffer();
    QElapsedTimer rest;
    rest.start();
    while (rest.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (auto _ : state) {
        const QImage frame = view.grabFramebuffer();
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["stride"] = view.lastFrame().stride;
    state.counters["draw_ms"] = view.lastFrame().drawMs;
}

const Kind<scene::AtScene> kAt{[] { return scene::loadAtScene(atFile(), kTiePoints); },
                               [](Scene3DWidget& v, const scene::AtScene& d) { v.setAtScene(d); }};
const Kind<scene::PointCloudData> kLas{[] { return scene::readLasPoints(lasFile(), kLasPoints); },
                                       [](Scene3DWidget& v, const scene::PointCloudData& d) { v.setPointCloud(d); }};
const Kind<scene::MeshData> kMesh{[] { return scene::readObjMesh(objFile()); },
                                  [](Scene3DWidget& v, const scene::MeshData& d) { v.setMesh(d); }};

void BM_EmptyFramePeer(benchmark::State& state)
{
    Scene3DWidget& view = view3d();
    view.setAtScene(scene::AtScene{});
    view.grabFramebuffer();
    for (auto _ : state) {
        const QImage frame = view.grabFramebuffer();
        benchmark::DoNotOptimize(frame.constBits());
    }
}

void BM_ReadAtScene2M(benchmark::State& s) { readBench(s, kAt); }
void BM_FirstFrameAtScene2M(benchmark::State& s) { firstFrameBench(s, kAt); }
void BM_FrameAtScene2M(benchmark::State& s) { frameBench(s, kAt); }
void BM_RestingFrameAtScene2M(benchmark::State& s) { restingFrameBench(s, kAt); }
void BM_ReadLas4M(benchmark::State& s) { readBench(s, kLas); }
void BM_FirstFrameLas4M(benchmark::State& s) { firstFrameBench(s, kLas); }
void BM_FrameLas4M(benchmark::State& s) { frameBench(s, kLas); }
void BM_RestingFrameLas4M(benchmark::State& s) { restingFrameBench(s, kLas); }
void BM_ReadObjMesh2MTriangles(benchmark::State& s) { readBench(s, kMesh); }
void BM_FirstFrameMesh2MTriangles(benchmark::State& s) { firstFrameBench(s, kMesh); }
void BM_FrameMesh2MTriangles(benchmark::State& s) { frameBench(s, kMesh); }
void BM_RestingFrameMesh2MTriangles(benchmark::State& s) { restingFrameBench(s, kMesh); }

long statusKib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

// The picture at full size would be 1.5 GiB of pixels; the view keeps 8192 x 8192. The view is
// on screen and decodes on the pool: the time is until it is shown, and gui_block_ms the longest
// the GUI thread was held meanwhile (the call itself, each gap between two turns of its event
// loop, the picture's arrival and its first paint included).
void BM_OpenOrtho20000(benchmark::State& state)
{
    const QString path = tmpPath("views_ortho_20000.tif");
    if (!QFile::exists(path) && !views_test::writeTiff(path, 20000, 20000, 512))
        return state.SkipWithError("could not write the orthophoto");
    bench_support::readAllBytes(path.toStdString());
    Image2DView view;
    view.resize(kWidth, kHeight);
    view.show();
    QEventLoop loop;
    bool done = false;
    QObject::connect(&view, &Image2DView::loaded, &loop, [&] { done = true; loop.quit(); });
    QObject::connect(&view, &Image2DView::loadFailed, &loop, [&] { done = true; loop.quit(); });
    auto runUntilDone = [&] {
        if (!done)
            loop.exec();
    };
    // The event loop turns every millisecond; a longer gap is time the GUI thread was held.
    QElapsedTimer sinceTurn;
    qint64 longestNs = 0;
    QTimer turn;
    turn.setTimerType(Qt::PreciseTimer);
    turn.setInterval(1);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        longestNs = std::max(longestNs, sinceTurn.nsecsElapsed());
        sinceTurn.restart();
    });
    auto settle = [&](int ms) {
        QEventLoop pause;
        QTimer::singleShot(ms, &pause, &QEventLoop::quit);
        pause.exec();
    };
    settle(200);
    long grownKib = 0;
    double gapMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        done = false;
        view.loadImage(QStringLiteral("/nonexistent.tif"), 0); // drop the previous picture
        runUntilDone();
        settle(100);
        const long before = statusKib("VmRSS");
        std::ofstream("/proc/self/clear_refs") << "5"; // restart the peak from here
        done = false;
        longestNs = 0;
        state.ResumeTiming();
        sinceTurn.start();
        view.loadImage(path, 0.03);
        longestNs = std::max(longestNs, sinceTurn.nsecsElapsed());
        sinceTurn.restart();
        turn.start();
        runUntilDone();
        state.PauseTiming();
        settle(300); // the first paint of the picture
        turn.stop();
        gapMs = std::max(gapMs, longestNs / 1e6);
        grownKib = std::max(grownKib, statusKib("VmHWM") - before);
        if (!view.hasImage())
            state.SkipWithError("not shown");
        state.ResumeTiming();
    }
    state.counters["gui_block_ms"] = gapMs;
    state.counters["peak_growth_MiB"] = grownKib / 1024.0;
    state.counters["shown_MiB"] = 8192.0 * 8192 * 4 / (1 << 20);
}

// The floor under opening it: libtiff decoding every tile once, nothing converted or kept.
void BM_DecodeOrthoTilesPeer(benchmark::State& state)
{
    const QString path = tmpPath("views_ortho_20000.tif");
    if (!QFile::exists(path) && !views_test::writeTiff(path, 20000, 20000, 512))
        return state.SkipWithError("could not write the orthophoto");
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
        if (!tif)
            return state.SkipWithError("not opened");
        std::vector<unsigned char> tile(size_t(TIFFTileSize(tif)));
        for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t)
            benchmark::DoNotOptimize(TIFFReadEncodedTile(tif, t, tile.data(), tmsize_t(tile.size())));
        TIFFClose(tif);
    }
}

} // namespace

BENCHMARK(BM_EmptyFramePeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAtScene2M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstFrameAtScene2M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FrameAtScene2M)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RestingFrameAtScene2M)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadLas4M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstFrameLas4M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FrameLas4M)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RestingFrameLas4M)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadObjMesh2MTriangles)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FirstFrameMesh2MTriangles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FrameMesh2MTriangles)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RestingFrameMesh2MTriangles)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DecodeOrthoTilesPeer)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OpenOrtho20000)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
