// A 100-million-point LAS file thinned to the studio's 4,000,000-point budget, against just
// reading the file's bytes (warm page cache). Run the reader alone
// (--benchmark_filter=ReadLas) to read its peak memory against the budget's 96 MB of points.
#include "bench_support.h"
#include "las_file_generator.h"

#include "scene/las_reader.h"

#include <cstring>

namespace {

constexpr int kBudget = 4'000'000;

void BM_ReadLasPoints(benchmark::State& state)
{
    const std::string path = hundredMillionPointLas();
    bench_support::readAllBytes(path); // warm the cache
    qsizetype kept = 0;
    for (auto _ : state) {
        const scene::PointCloudData d = scene::readLasPoints(QString::fromStdString(path), kBudget);
        kept = d.pointCount();
        benchmark::DoNotOptimize(d.points.constData());
    }
    state.counters["points_kept"] = static_cast<double>(kept);
    state.counters["peak_rss_MiB"] = bench_support::peakRssMiB();
    state.counters["budget_points_MiB"] = kBudget * 24.0 / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (375 + kLasFilePoints * 26)));
}

void BM_ReadBytesPeer(benchmark::State& state)
{
    const std::string path = hundredMillionPointLas();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench_support::readAllBytes(path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (375 + kLasFilePoints * 26)));
}

} // namespace

BENCHMARK(BM_ReadLasPoints)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadBytesPeer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
