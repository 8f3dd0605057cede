// Reading a binary triangulation result with 50 million tie points into the display scene,
// side by side with just reading the same file's bytes from the page cache, and the scene
// path's peak memory against its point budget.
#include "../tests/studio/scene/at_binary_writer.h"
#include "scene/at_scene.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Writes one large generated triangulation file and measures three things on it: plain sequential
// reading, decoding into a scene with a point budget, and the memory peak of that decoding. The
// benchmarks share the file through resultFile(), which builds it on first use and removes it when
// the program ends. The two timed benchmarks report throughput over the same byte count, so their
// rates compare directly. The memory benchmark loads the scene in a forked child, which sends one
// number back through a pipe.
constexpr std::int32_t kTiePoints = 50'000'000;
constexpr int kPhotos = 2000;
constexpr int kBudget = 2'000'000; // what the main window asks for
constexpr qsizetype kReadBlock = qsizetype(1) << 20;

struct ResultFile {
    QString path;
    qint64 bytes = 0;

    ResultFile()
    {
        path = QDir::tempPath() + QStringLiteral("/tessaly_bench_at_%1.bin").arg(getpid());
        at_binary::File head;
        head.photos.clear();
        for (int i = 0; i < kPhotos; ++i)
            head.photos.append(at_binary::photoAt(i, "/survey/flight/TS_" + QByteArray::number(i) + ".JPG"));
        // The header leaves out its points; the count and the points are appended by hand below.
        head.writePoints = false;
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        at_binary::Writer w;
        w.bytes(head.bytes());
        w.i32(kTiePoints);
        out.write(w.out);
        // Points go out in blocks of 65,536, at 27 bytes each about 1.7 MiB, instead of some 1.35
        // GB held at once. The inner loop advances i, so the last block may be shorter.
        for (std::int32_t i = 0; i < kTiePoints;) {
            at_binary::Writer pts;
            for (int k = 0; k < 65536 && i < kTiePoints; ++k, ++i) {
                pts.f64((i % 7919) * 0.25);
                pts.f64((i % 6007) * 0.25);
                pts.f64((i % 101) * 0.1);
                pts.u8(std::uint8_t(i));
                pts.u8(std::uint8_t(i >> 8));
                pts.u8(std::uint8_t(i >> 16));
            }
            out.write(pts.out);
        }
        out.close();
        bytes = QFile(path).size();
    }
    ~ResultFile() { QFile::remove(path); }
};

const ResultFile& resultFile()
{
    static ResultFile file;
    return file;
}

void BM_PageCacheReadPeer(benchmark::State& state)
{
    const ResultFile& f = resultFile();
    std::vector<char> buffer(static_cast<size_t>(kReadBlock));
    for (auto _ : state) {
        QFile in(f.path);
        in.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        qint64 total = 0;
        // Both the end of the file (0) and an error (-1) stop the loop; an early stop shows up in
        // the comparison with the file's size.
        for (qint64 got; (got = in.read(buffer.data(), kReadBlock)) > 0;) {
            total += got;
            benchmark::DoNotOptimize(buffer.data());
        }
        if (total != f.bytes)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

void BM_LoadAtSceneBinary(benchmark::State& state)
{
    const ResultFile& f = resultFile();
    qsizetype shown = 0;
    for (auto _ : state) {
        const scene::AtScene s = scene::loadAtSceneBinary(f.path, kBudget);
        shown = s.points.size() / 6;
        if (s.cameras.size() != kPhotos)
            state.SkipWithError("file rejected");
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
    state.counters["shown_points"] = double(shown);
}

long statusKib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        // The colon in the key keeps longer field names from matching; stol skips the blanks
        // before the number and stops at the unit.
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    }
    return -1;
}

// In a fresh child, so that nothing else this program holds counts: the peak resident set
// while the scene is loaded, less the resident set before.
void BM_SceneBinaryPeakMemory(benchmark::State& state)
{
    // Fetched before the fork, so the parent builds and owns the file and the child merely reads
    // it.
    const ResultFile& f = resultFile();
    for (auto _ : state) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return state.SkipWithError("pipe");
        const pid_t child = fork();
        if (child == 0) {
            close(pipeFds[0]);
            std::ofstream("/proc/self/clear_refs") << "5"; // restart the peak from here
            const long before = statusKib("VmRSS");
            const scene::AtScene s = scene::loadAtSceneBinary(f.path, kBudget);
            const long peak = statusKib("VmHWM");
            // An empty scene is reported as -1, the value the parent also keeps when the child
            // dies before writing.
            const long grown = s.cameras.isEmpty() ? -1 : peak - before;
            (void)!write(pipeFds[1], &grown, sizeof grown);
            // A normal exit would run the static destructors in the child and delete the file the
            // parent still needs.
            _exit(0);
        }
        // While the parent held its own write end open, the read below would wait forever for a
        // child that died without writing.
        close(pipeFds[1]);
        long grownKib = -1;
        (void)!read(pipeFds[0], &grownKib, sizeof grownKib);
        close(pipeFds[0]);
        waitpid(child, nullptr, 0);
        if (grownKib < 0)
            return state.SkipWithError("child failed");
        // Six floats per point: 2,000,000 x 24 bytes is about 45.8 MiB.
        const double budgetMib = double(kBudget) * 6 * sizeof(float) / (1 << 20);
        state.counters["peak_MiB"] = grownKib / 1024.0;
        state.counters["budget_MiB"] = budgetMib;
        state.counters["peak_per_budget"] = grownKib / 1024.0 / budgetMib;
    }
}

} // namespace

BENCHMARK(BM_PageCacheReadPeer)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadAtSceneBinary)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SceneBinaryPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
