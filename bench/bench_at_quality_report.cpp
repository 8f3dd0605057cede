// The triangulation quality report of a binary result with 50 million tie points (two
// observations each), beside `scene::loadAtResult` of the same file: time and peak memory of each,
// measured in a fresh child process so that nothing else this program holds counts. The
// report must stay within the result's own loaded form plus a small margin.
// TESSALY_BENCH_TIE_POINTS sets another point count.
#include "../tests/studio/scene/at_binary_writer.h"
#include "report/at_quality_report.h"
#include "scene/at_result_binary.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace {

constexpr int kPhotos = 2000;

std::int32_t tiePointCount()
{
    const char* env = std::getenv("TESSALY_BENCH_TIE_POINTS");
    return env ? std::int32_t(std::atol(env)) : 50'000'000;
}

struct ResultFolder {
    QString dir;
    QString path;
    qint64 bytes = 0;

    ResultFolder()
    {
        dir = QDir::tempPath() + QStringLiteral("/tessaly_bench_report_%1").arg(getpid());
        QDir().mkpath(dir);
        path = dir + QStringLiteral("/kvat02.bin");
        const std::int32_t points = tiePointCount();
        at_binary::File head;
        head.photos.clear();
        for (int i = 0; i < kPhotos; ++i)
            head.photos.append(at_binary::photoAt(i, "/survey/flight/TS_" + QByteArray::number(i) + ".JPG"));
        head.writePoints = false;
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        at_binary::Writer w;
        w.bytes(head.bytes());
        w.i32(points);
        out.write(w.out);
        // Points above the cameras (which look along +z from 100 m), so every observation
        // reprojects.
        for (std::int32_t i = 0; i < points;) {
            at_binary::Writer block;
            for (int k = 0; k < 65536 && i < points; ++k, ++i) {
                block.f64((i % 7919) * 0.25);
                block.f64((i % 6007) * 0.25);
                block.f64(150 + (i % 101) * 0.1);
                block.u8(std::uint8_t(i));
                block.u8(std::uint8_t(i >> 8));
                block.u8(std::uint8_t(i >> 16));
            }
            out.write(block.out);
        }
        at_binary::Writer count;
        count.i32(points * 2);
        out.write(count.out);
        for (std::int32_t i = 0; i < points;) {
            at_binary::Writer block;
            for (int k = 0; k < 32768 && i < points; ++k, ++i) {
                for (int o = 0; o < 2; ++o) {
                    block.i32((i + o) % kPhotos);
                    block.i32(i);
                    block.f64(500 + (i % 13));
                    block.f64(400 + (i % 17));
                }
            }
            out.write(block.out);
        }
        out.close();
        bytes = QFile(path).size();
    }
    ~ResultFolder() { QDir(dir).removeRecursively(); }
};

const ResultFolder& resultFolder()
{
    static ResultFolder folder;
    return folder;
}

long statusKib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    }
    return -1;
}

struct ChildRun {
    long grownKib = -1;
    double seconds = 0;
};

// Runs `work` in a fresh child: the peak resident set it adds and its wall time; a failed
// work gives grownKib -1.
ChildRun inChild(const std::function<bool()>& work)
{
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0)
        return run;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::ofstream("/proc/self/clear_refs") << "5"; // restart the peak from here
        ChildRun r;
        const long before = statusKib("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        const bool ok = work();
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.grownKib = ok ? statusKib("VmHWM") - before : -1;
        (void)!write(fds[1], &r, sizeof r);
        _exit(0);
    }
    close(fds[1]);
    (void)!read(fds[0], &run, sizeof run);
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return run;
}

void report(benchmark::State& state, const ChildRun& run, const ResultFolder& f)
{
    if (run.grownKib < 0)
        return state.SkipWithError("child failed");
    state.SetIterationTime(run.seconds);
    state.counters["peak_MiB"] = run.grownKib / 1024.0;
    state.counters["file_MiB"] = double(f.bytes) / (1 << 20);
    state.counters["tie_points"] = double(tiePointCount());
}

void BM_LoadAtResultPeer(benchmark::State& state)
{
    const ResultFolder& f = resultFolder();
    for (auto _ : state) {
        const ChildRun run = inChild([&f] {
            const scene::AtResult r = scene::loadAtResult(f.path, true, true);
            return r.photos.size() == kPhotos && r.tiePoints.size() == tiePointCount();
        });
        report(state, run, f);
    }
}

void BM_BuildAtQualityReport(benchmark::State& state)
{
    const ResultFolder& f = resultFolder();
    for (auto _ : state) {
        const ChildRun run = inChild([&f] { return !buildAtQualityReport(f.dir).isEmpty(); });
        report(state, run, f);
    }
}

} // namespace

BENCHMARK(BM_LoadAtResultPeer)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_BuildAtQualityReport)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK_MAIN();
