// A generated OBJ mesh of over 200 MB (positions, texture coordinates, normals, p/t/n faces),
// read by our reader on one thread and on the global pool, and by tinyobjloader building the
// same unindexed corner layout (8 floats a corner), side by side, with the raw byte read. Each
// is run in several rounds; the min and the median are reported.
#include "bench_support.h"

#include "scene/file_bytes.h"
#include "scene/obj_reader.h"

#include <QFileInfo>

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cstring>

namespace {

// Compares two ways of turning the same OBJ text into drawable corners, with a plain read of the
// bytes as the floor. objFile() supplies the path, and an untimed read then warms the page cache
// and gives the byte count behind the throughput figures. Before our reader is timed, its pooled
// result is checked against its one-thread result. A grid of 1400 by 1400 points gives 1,960,000
// vertices and 2 * 1399 * 1399 = 3,914,402 triangles.
constexpr int kGrid = 1400;

std::string objFile()
{
    return bench_support::generated("mesh_200mb.obj", [](std::FILE* f) {
        std::fprintf(f, "# generated ground\nmtllib ground.mtl\nusemtl ground\n");
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x)
                std::fprintf(f, "v %.6f %.6f %.6f\n", x * 0.5, y * 0.5, ((x * 13 + y * 7) % 17) * 0.0125);
        // Dividing by kGrid - 1 makes the last row and column land exactly on 1.
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x)
                std::fprintf(f, "vt %.6f %.6f\n", x / double(kGrid - 1), y / double(kGrid - 1));
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x)
                std::fprintf(f, "vn %.5f %.5f %.5f\n", 0.01 * (x % 7), 0.01 * (y % 5), 0.99985);
        for (int y = 0; y + 1 < kGrid; ++y)
            for (int x = 0; x + 1 < kGrid; ++x) {
                // OBJ indices start at 1. The first cell gets a = 1, b = 2, c = 1401 and d = 1402,
                // and its triangles a b d and a d c share the diagonal and wind the same way.
                // Positions, texture coordinates and normals were written in the same grid order,
                // so one number serves for all three.
                const int a = y * kGrid + x + 1, b = a + 1, c = a + kGrid, d = c + 1;
                std::fprintf(f, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, d, d, d);
                std::fprintf(f, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, d, d, d, c, c, c);
            }
    });
}

// Opening the file is part of the measured work, as it is for the peer. The FileBytes object has
// to stay alive while its bytes are parsed, and the folder is passed separately because the bytes
// don't say where they came from.
scene::MeshData readOurs(const std::string& path, int threads)
{
    const scene::FileBytes file(QString::fromStdString(path));
    return scene::readObjMeshFromBytes(file.bytes(), QFileInfo(QString::fromStdString(path)).absoluteDir(), threads);
}

// Compares bit for bit, so even 0.0 against -0.0 counts as a difference. The sizes are compared
// first, which keeps memcmp inside both buffers. Only vertices and bounds are looked at, not
// materials.
bool sameMesh(const scene::MeshData& a, const scene::MeshData& b)
{
    if (a.parts.size() != b.parts.size())
        return false;
    for (qsizetype i = 0; i < a.parts.size(); ++i)
        if (a.parts[i].vertices.size() != b.parts[i].vertices.size()
            || std::memcmp(a.parts[i].vertices.constData(), b.parts[i].vertices.constData(),
                           sizeof(float) * a.parts[i].vertices.size()) != 0)
            return false;
    return std::memcmp(a.bboxMin, b.bboxMin, sizeof a.bboxMin) == 0 && std::memcmp(a.bboxMax, b.bboxMax, sizeof a.bboxMax) == 0;
}

void BM_ReadObjMesh(benchmark::State& state)
{
    const std::string path = objFile();
    const std::size_t bytes = bench_support::readAllBytes(path);
    const int threads = static_cast<int>(state.range(0));
    // The split must not change the result: the parallel read is held to the one-thread read.
    static bool checked = false;
    // Runs once per process and outside the timing. The flag is set only after a match, so a
    // mismatch is reported again in every later repetition.
    if (!checked) {
        if (!sameMesh(readOurs(path, 1), readOurs(path, 0))) {
            state.SkipWithError("the parallel read differs from the one-thread read");
            return;
        }
        checked = true;
    }
    for (auto _ : state) {
        const scene::MeshData m = readOurs(path, threads);
        benchmark::DoNotOptimize(m.parts.constData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// tinyobjloader's indexed result turned into the corner layout the views draw.
void BM_TinyObjLoaderPeer(benchmark::State& state)
{
    const std::string path = objFile();
    const std::size_t bytes = bench_support::readAllBytes(path);
    for (auto _ : state) {
        // Declared inside the loop so that allocating and freeing them counts, as it does for the
        // mesh our reader returns.
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warn, err;
        const bool ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), nullptr, true);
        benchmark::DoNotOptimize(ok);
        std::size_t corners = 0;
        for (const tinyobj::shape_t& shape : shapes)
            corners += shape.mesh.indices.size();
        // Sized once from the corner count: 3,914,402 triangles make 11,743,206 corners of 8
        // floats. The vector starts zeroed, so a corner without a normal or texture coordinate
        // keeps zeros there.
        std::vector<float> out(corners * 8);
        float* o = out.data();
        for (const tinyobj::shape_t& shape : shapes)
            for (const tinyobj::index_t& i : shape.mesh.indices) {
                // The 12 bytes are three floats, which holds only while tinyobjloader's real_t is
                // float.
                std::memcpy(o, &attrib.vertices[3 * std::size_t(i.vertex_index)], 12);
                if (i.normal_index >= 0)
                    std::memcpy(o + 3, &attrib.normals[3 * std::size_t(i.normal_index)], 12);
                if (i.texcoord_index >= 0) {
                    o[6] = attrib.texcoords[2 * std::size_t(i.texcoord_index)];
                    // Turns the vertical texture axis over: 0.25 in the file becomes 0.75 here.
                    o[7] = 1.f - attrib.texcoords[2 * std::size_t(i.texcoord_index) + 1];
                }
                o += 8;
            }
        benchmark::DoNotOptimize(out.data());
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

// Receives one value per repetition and needs at least one, since it dereferences the result of
// min_element.
double minimum(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

} // namespace

// One thread, then the whole pool (0).
BENCHMARK(BM_ReadObjMesh)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)
    ->ComputeStatistics("min", minimum)->ReportAggregatesOnly(true);
// One iteration per repetition makes each repetition a single complete load, so the minimum and
// median are taken over separate loads.
BENCHMARK(BM_TinyObjLoaderPeer)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)
    ->ComputeStatistics("min", minimum)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadBytesPeer)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)
    ->ComputeStatistics("min", minimum)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
