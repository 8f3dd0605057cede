// A generated OBJ mesh of over 200 MB (positions, texture coordinates, normals, p/t/n faces),
// read by our reader and by tinyobjloader on one thread, side by side, with the raw byte read.
#include "bench_support.h"

#include "scene/obj_reader.h"

#include <tiny_obj_loader.h>

namespace {

constexpr int kGrid = 1400;

std::string objFile()
{
    return bench_support::generated("mesh_200mb.obj", [](std::FILE* f) {
        std::fprintf(f, "# generated ground\nmtllib ground.mtl\nusemtl ground\n");
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x)
                std::fprintf(f, "v %.6f %.6f %.6f\n", x * 0.5, y * 0.5, ((x * 13 + y * 7) % 17) * 0.0125);
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x)
                std::fprintf(f, "vt %.6f %.6f\n", x / double(kGrid - 1), y / double(kGrid - 1));
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x)
                std::fprintf(f, "vn %.5f %.5f %.5f\n", 0.01 * (x % 7), 0.01 * (y % 5), 0.99985);
        for (int y = 0; y + 1 < kGrid; ++y)
            for (int x = 0; x + 1 < kGrid; ++x) {
                const int a = y * kGrid + x + 1, b = a + 1, c = a + kGrid, d = c + 1;
                std::fprintf(f, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, d, d, d);
                std::fprintf(f, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, d, d, d, c, c, c);
            }
    });
}

void BM_ReadObjMesh(benchmark::State& state)
{
    const std::string path = objFile();
    const std::size_t bytes = bench_support::readAllBytes(path);
    for (auto _ : state) {
        const scene::MeshData m = readObjMesh(QString::fromStdString(path));
        benchmark::DoNotOptimize(m.parts.constData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_TinyObjLoaderPeer(benchmark::State& state)
{
    const std::string path = objFile();
    const std::size_t bytes = bench_support::readAllBytes(path);
    for (auto _ : state) {
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warn, err;
        const bool ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), nullptr, true);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(shapes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ReadBytesPeer(benchmark::State& state)
{
    const std::string path = objFile();
    std::size_t bytes = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(bytes = bench_support::readAllBytes(path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

} // namespace

BENCHMARK(BM_ReadObjMesh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TinyObjLoaderPeer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadBytesPeer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
