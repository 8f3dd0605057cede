// A 100-million-point LAS file thinned to the studio's 4,000,000-point budget, against just
// reading the file's bytes (warm page cache). Run the reader alone
// (--benchmark_filter=ReadLas) to read its peak memory against the budget's 96 MB of points.
#include "bench_support.h"

#include "scene/las_reader.h"

#include <cstring>

namespace {

constexpr std::uint64_t kPoints = 100'000'000;
constexpr int kBudget = 4'000'000;

std::string lasFile()
{
    return bench_support::generated("points_100m.las", [](std::FILE* f) {
        unsigned char h[375] = {};
        std::memcpy(h, "LASF", 4);
        h[24] = 1;
        h[25] = 4;
        const std::uint32_t offset = 375;
        std::memcpy(h + 96, &offset, 4);
        h[104] = 2;
        const std::uint16_t rec = 26;
        std::memcpy(h + 105, &rec, 2);
        const double scale = 0.001, off = 0;
        for (int i = 0; i < 3; ++i) {
            std::memcpy(h + 131 + 8 * i, &scale, 8);
            std::memcpy(h + 155 + 8 * i, &off, 8);
        }
        std::memcpy(h + 247, &kPoints, 8);
        std::fwrite(h, 1, sizeof h, f);
        std::vector<unsigned char> block(26 * 100000);
        for (std::uint64_t i = 0; i < kPoints; i += 100000) {
            for (int k = 0; k < 100000; ++k) {
                unsigned char* r = block.data() + 26 * k;
                const std::int32_t x = static_cast<std::int32_t>((i + k) % 100000), y = static_cast<std::int32_t>((i + k) / 100000),
                                   z = static_cast<std::int32_t>((x * 7 + y * 3) % 5000);
                std::memcpy(r, &x, 4);
                std::memcpy(r + 4, &y, 4);
                std::memcpy(r + 8, &z, 4);
                const std::uint16_t c[3] = {static_cast<std::uint16_t>(x % 256), 128, 64};
                std::memcpy(r + 20, c, 6);
            }
            std::fwrite(block.data(), 1, block.size(), f);
        }
    });
}

void BM_ReadLasPoints(benchmark::State& state)
{
    const std::string path = lasFile();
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (375 + kPoints * 26)));
}

void BM_ReadBytesPeer(benchmark::State& state)
{
    const std::string path = lasFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench_support::readAllBytes(path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (375 + kPoints * 26)));
}

} // namespace

BENCHMARK(BM_ReadLasPoints)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadBytesPeer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
