// A binary PLY mesh of 10 million faces read on the global pool (and on one thread), against
// just reading the file's bytes (warm cache). Several rounds each; min and median reported.
#include "bench_support.h"

#include "scene/file_bytes.h"
#include "scene/ply_reader.h"

#include <algorithm>
#include <cstring>

namespace {

// Writes a grid mesh as binary PLY and times how long our reader needs for it, beside a plain read
// of the same bytes. Each benchmark gets its path from plyFile(), and the mesh benchmark reads the
// file once untimed so that disk access does not colour the first round. The grid has 2237 * 2237
// = 5,004,169 vertices and 2 * 2236 * 2236 = 9,999,392 faces.
constexpr int kGrid = 2237; // (kGrid-1)^2 * 2 ~ 10 million triangles

std::string plyFile()
{
    return bench_support::generated("mesh_10m.ply", [](std::FILE* f) {
        const long long verts = static_cast<long long>(kGrid) * kGrid;
        const long long faces = 2LL * (kGrid - 1) * (kGrid - 1);
        // The header fixes the layout of everything after it: 15 bytes a vertex and 13 a face.
        // Counts, property order and the writes below must change together. Numbers are written in
        // the machine's own byte order, so the host must be little-endian.
        std::fprintf(f,
                     "ply\nformat binary_little_endian 1.0\nelement vertex %lld\nproperty float x\nproperty float y\n"
                     "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nelement face %lld\n"
                     "property list uchar int vertex_indices\nend_header\n",
                     verts, faces);
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x) {
                const float v[3] = {float(x), float(y), float((x * 13 + y * 7) % 17) * 0.1f};
                const unsigned char c[3] = {200, 180, 160};
                std::fwrite(v, 4, 3, f);
                std::fwrite(c, 1, 3, f);
            }
        for (int y = 0; y + 1 < kGrid; ++y)
            for (int x = 0; x + 1 < kGrid; ++x) {
                // PLY indices start at 0, so the first cell has a = 0, b = 1, c = 2237 and d =
                // 2238.
                const std::int32_t a = y * kGrid + x, b = a + 1, c = a + kGrid, d = c + 1;
                // One count byte and three 32-bit indices. The indices start at the odd offset 1,
                // hence memcpy; the count stays in place for the second triangle.
                unsigned char rec[13];
                rec[0] = 3;
                const std::int32_t t1[3] = {a, b, d}, t2[3] = {a, d, c};
                std::memcpy(rec + 1, t1, 12);
                std::fwrite(rec, 1, 13, f);
                std::memcpy(rec + 1, t2, 12);
                std::fwrite(rec, 1, 13, f);
            }
    });
}

void BM_ReadPlyMesh(benchmark::State& state)
{
    const std::string path = plyFile();
    bench_support::readAllBytes(path);
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Opened anew in each iteration, so the cost of getting at the bytes is included; it must
        // outlive the parse.
        const scene::FileBytes file(QString::fromStdString(path));
        const scene::MeshData m = scene::readPlyMeshFromBytes(file.bytes(), threads);
        benchmark::DoNotOptimize(m.parts.constData());
    }
}

void BM_ReadBytesPeer(benchmark::State& state)
{
    const std::string path = plyFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench_support::readAllBytes(path));
}

double minimum(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

} // namespace

// The whole pool (0), then one thread.
BENCHMARK(BM_ReadPlyMesh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)
    ->ComputeStatistics("min", minimum)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadBytesPeer)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)
    ->ComputeStatistics("min", minimum)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
