// Decoding the content of 1,000 tiles of a generated tileset on the global thread pool, as the
// streaming view does, against decoding the same tiles one after another on one thread, in the
// same run. Half the tiles are textured b3dm grids (33 x 33 vertices, 64 x 64 PNG), half are
// coloured pnts of 4,096 points.
#include "scene/tile_content.h"
#include "scene/tileset_loader.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtEndian>

#include <atomic>
#include <cstdint>

namespace {

constexpr int kTiles = 1000;
constexpr int kGrid = 33;
constexpr int kPoints = 4096;

template <typename T>
void put(QByteArray& out, T v)
{
    // The type of the argument sets how many bytes are written, so callers pass an exact float or
    // uint32; byte order is little-endian on any host.
    char b[sizeof(T)];
    qToLittleEndian(v, b);
    out.append(b, sizeof(T));
}

void padTo4(QByteArray& b, char fill)
{
    while (b.size() % 4)
        b.append(fill);
}

// Builds one textured tile in memory from the inside out: vertex arrays and PNG, the glTF JSON
// describing them, the GLB container, then the b3dm header. The seed changes the heights and the
// blue of the texture.
QByteArray gridB3dm(int seed)
{
    QByteArray pos, uv, idx, png;
    for (int y = 0; y < kGrid; ++y)
        for (int x = 0; x < kGrid; ++x) {
            put(pos, float(x)), put(pos, float(y)), put(pos, float((x * y + seed) % 7));
            put(uv, x / float(kGrid - 1)), put(uv, y / float(kGrid - 1));
        }
    for (int y = 0; y + 1 < kGrid; ++y)
        for (int x = 0; x + 1 < kGrid; ++x) {
            // Two triangles per cell, sharing the diagonal from a. The first cell gives 0, 1, 34
            // and 0, 34, 33; 32 x 32 cells make 6,144 indices.
            const std::uint32_t a = y * kGrid + x;
            for (std::uint32_t i : {a, a + 1, a + kGrid + 1, a, a + kGrid + 1, a + kGrid})
                put(idx, i);
        }
    QImage image(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 4, (seed * 37) % 256));
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");

    QByteArray bin;
    QJsonArray views;
    // The order here fixes the view numbers used below: 0 positions, 1 texture coordinates, 2
    // indices, 3 the PNG. Padding comes before the offset is recorded, so each part starts on a
    // multiple of 4 (0, 13068, 21780, 46356), while byteLength leaves the padding out.
    for (const QByteArray* part : {&pos, &uv, &idx, &png}) {
        padTo4(bin, '\0');
        views.append(QJsonObject{{"buffer", 0}, {"byteOffset", int(bin.size())}, {"byteLength", int(part->size())}});
        bin += *part;
    }
    padTo4(bin, '\0');
    const int vertices = kGrid * kGrid;
    const QJsonObject primitive{{"attributes", QJsonObject{{"POSITION", 0}, {"TEXCOORD_0", 1}}},
                                {"indices", 2},
                                {"material", 0}};
    const QJsonObject material{
        {"pbrMetallicRoughness", QJsonObject{{"baseColorTexture", QJsonObject{{"index", 0}}}}}};
    const QJsonArray accessors{
        QJsonObject{{"bufferView", 0}, {"componentType", 5126}, {"count", vertices}},
        QJsonObject{{"bufferView", 1}, {"componentType", 5126}, {"count", vertices}},
        QJsonObject{{"bufferView", 2}, {"componentType", 5125}, {"count", int(idx.size() / 4)}}};
    QJsonObject doc;
    doc["asset"] = QJsonObject{{"version", "2.0"}};
    doc["meshes"] = QJsonArray{QJsonObject{{"primitives", QJsonArray{primitive}}}};
    doc["materials"] = QJsonArray{material};
    doc["textures"] = QJsonArray{QJsonObject{{"source", 0}}};
    doc["images"] = QJsonArray{QJsonObject{{"bufferView", 3}}};
    doc["accessors"] = accessors;
    doc["bufferViews"] = views;
    QByteArray json = QJsonDocument(doc).toJson(QJsonDocument::Compact);
    // Spaces, because the padding counts as part of the JSON chunk and must still parse. It has to
    // happen before the lengths below are taken.
    padTo4(json, ' ');
    QByteArray glb("glTF");
    put<std::uint32_t>(glb, 2);
    // Total length: the 12-byte GLB header, then an 8-byte chunk header in front of the JSON and
    // another in front of the binary part.
    put<std::uint32_t>(glb, std::uint32_t(12 + 8 + json.size() + 8 + bin.size()));
    put<std::uint32_t>(glb, std::uint32_t(json.size()));
    glb += "JSON" + json;
    put<std::uint32_t>(glb, std::uint32_t(bin.size()));
    // The explicit length keeps the trailing zero byte, which belongs to the four-byte chunk type.
    glb += QByteArray("BIN\0", 4) + bin;

    QByteArray out("b3dm");
    put<std::uint32_t>(out, 1);
    put<std::uint32_t>(out, std::uint32_t(28 + glb.size()));
    // Four zero lengths: no feature table and no batch table, so the GLB follows directly after
    // the 28-byte header.
    for (int i = 0; i < 4; ++i)
        put<std::uint32_t>(out, 0);
    return out + glb;
}

// Builds one point tile: a header, the JSON feature table, then all positions followed by all
// colours. With 12 bytes per position the colours start at byte 49,152 of the body, the offset
// given for RGB.
QByteArray cloudPnts(int seed)
{
    QByteArray json = QJsonDocument(QJsonObject{{"POINTS_LENGTH", kPoints},
                                                {"RTC_CENTER", QJsonArray{seed, 0, 0}},
                                                {"POSITION", QJsonObject{{"byteOffset", 0}}},
                                                {"RGB", QJsonObject{{"byteOffset", 12 * kPoints}}}})
                         .toJson(QJsonDocument::Compact);
    // Padded before the header is built, since the header stores the padded length.
    while (json.size() % 8)
        json.append(' ');
    QByteArray body;
    for (int i = 0; i < kPoints; ++i)
        put(body, float(i % 64)), put(body, float(i / 64)), put(body, float(seed % 5));
    for (int i = 0; i < kPoints; ++i)
        body.append(char(i)), body.append(char(seed)), body.append(char(i / 16));
    QByteArray out("pnts");
    // The u suffixes and casts matter: a braced list in a range-for needs elements of one type.
    for (std::uint32_t v : {1u, std::uint32_t(28 + json.size() + body.size()), std::uint32_t(json.size()),
                            std::uint32_t(body.size()), 0u, 0u})
        put(out, v);
    return out + json + body;
}

// The generated tileset, written once; the benchmarks decode the content its tree names.
struct GeneratedTileset {
    // Writes the tiles and tileset.json, then reads the tree back through the real loader to
    // collect the paths. A tileset that fails to load leaves the list empty, which the benchmarks
    // check; a tile that could not be written shows up later as a failed decode.
    GeneratedTileset()
    {
        QJsonArray children;
        for (int i = 0; i < kTiles; ++i) {
            const bool mesh = i % 2 == 0;
            const QString name = QStringLiteral("tiles/%1.%2").arg(i).arg(mesh ? "b3dm" : "pnts");
            QFile f(dir.filePath(name));
            QDir(dir.path()).mkpath("tiles");
            if (f.open(QIODevice::WriteOnly))
                f.write(mesh ? gridB3dm(i) : cloudPnts(i));
            children.append(QJsonObject{{"boundingVolume", QJsonObject{{"box", QJsonArray{i, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}}}},
                                        {"geometricError", 0}, {"content", QJsonObject{{"uri", name}}}});
        }
        const QJsonObject root{{"asset", QJsonObject{{"version", "1.0"}}},
                               {"root", QJsonObject{{"geometricError", 100}, {"refine", "REPLACE"}, {"children", children}}}};
        QFile t(dir.filePath("tileset.json"));
        if (t.open(QIODevice::WriteOnly))
            t.write(QJsonDocument(root).toJson());
        // The root has no content of its own, so its direct children cover all the tiles.
        if (const auto tree = tiles::loadTilesetFile(dir.filePath("tileset.json")))
            for (const auto& child : tree->children)
                paths.append(child->contentPath);
    }
    // Deletes the folder when destroyed, so the tile files last as long as this object.
    QTemporaryDir dir;
    QStringList paths;
};

// Built on the first call and shared by both benchmarks. They call it ahead of their timed loops,
// which keeps the generation out of the results.
const GeneratedTileset& tileset()
{
    static const GeneratedTileset t;
    return t;
}

bool usable(const tiles::TileMesh& mesh)
{
    return !mesh.isEmpty();
}

void BM_DecodeTilesOnThreadPool(benchmark::State& state)
{
    const QStringList& paths = tileset().paths;
    if (paths.size() != kTiles) {
        state.SkipWithError("tileset not generated");
        return;
    }
    for (auto _ : state) {
        // Atomic because several workers add to it at once. Relaxed order is enough: blockingMap
        // returns after all the calls have finished, and the total is read after that.
        std::atomic<int> decoded{0};
        QtConcurrent::blockingMap(QThreadPool::globalInstance(), paths, [&](const QString& path) {
            if (usable(tiles::loadTileContent(path)))
                decoded.fetch_add(1, std::memory_order_relaxed);
        });
        // A tile that fails early would make the run look faster, so a short count turns the
        // result into an error.
        if (decoded.load() != kTiles)
            state.SkipWithError("a tile did not decode");
    }
    state.counters["tiles_per_second"] =
        benchmark::Counter(double(kTiles) * state.iterations(), benchmark::Counter::kIsRate);
    // Reported because the throughput depends on the size of the pool.
    state.counters["threads"] = QThreadPool::globalInstance()->maxThreadCount();
}

void BM_DecodeTilesOneThreadPeer(benchmark::State& state)
{
    const QStringList& paths = tileset().paths;
    if (paths.size() != kTiles) {
        state.SkipWithError("tileset not generated");
        return;
    }
    for (auto _ : state) {
        // A plain int will do here, as the decoding stays on the calling thread.
        int decoded = 0;
        for (const QString& path : paths)
            decoded += usable(tiles::loadTileContent(path)) ? 1 : 0;
        if (decoded != kTiles)
            state.SkipWithError("a tile did not decode");
    }
    state.counters["tiles_per_second"] =
        benchmark::Counter(double(kTiles) * state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

// Wall time, because the work runs largely on pool threads whose CPU time the default main-thread
// clock would miss. The peer uses the same clock so that the two rates compare.
BENCHMARK(BM_DecodeTilesOnThreadPool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeTilesOneThreadPeer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
