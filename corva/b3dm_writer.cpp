// The mesh as a 3D Tiles tileset of b3dm tiles: a coarse root over the whole area replaced by
// four finer quadrants, each a binary glTF with its own embedded PNG texture.
#include "ground_products.h"

#include "ground_geodesy.h"
#include "ground_sampling.h"
#include "png_encoder.h"
#include "product_files.h"
#include "tileset_layout.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace fs = std::filesystem;
using nlohmann::json;

namespace corva {

namespace {

// Vertex data go into the binary chunk as the host holds them.
static_assert(std::endian::native == std::endian::little);

// Also sets the root's geometric error further down, which is the longer side of the extent
// divided by this number.
constexpr int kRootCells = 32;
constexpr int kChildCells = 64;
constexpr int kRootTexture = 512;
constexpr int kChildTexture = 1024;
constexpr double kFinestTexel = 0.05;

constexpr uint32_t kChunkJson = 0x4E4F534A;
constexpr uint32_t kChunkBin = 0x004E4942;
constexpr int kFloat = 5126;
constexpr int kUnsignedInt = 5125;

// Everything buildGlb needs for one tile. The vertex arrays run in step: vertex k has its position
// and normal at 3k and its uv at 2k, and indices holds vertex numbers. The box is in the same
// local frame as the positions.
struct TileMeshData {
    std::vector<float> positions; // local frame, x y z
    std::vector<float> normals;
    std::vector<float> uvs;       // glTF: v = 0 at the image's top (north) row
    std::vector<uint32_t> indices;
    LocalBox box;
    std::string png;
};

// Appends to the tile's arrays and box, so the tile has to be handed in empty. False means either
// that the ticker was stopped or that no texture came out; the caller tells the two apart with
// ticker.stopped().
bool buildTile(const GroundArea& area, const GroundRect& rect, int cells, int textureSide, WorkTicker& ticker,
               double progress, TileMeshData* tile)
{
    int cx, cy;
    gridCells(rect, cells, &cx, &cy);
    const GroundGrid grid = makeGroundGrid(area, rect, cx, cy);
    for (std::size_t k = 0; k < grid.points.size(); ++k) {
        const auto& p = grid.points[k];
        // The box takes the double coordinates; the vertices are narrowed to float only after
        // that.
        const auto local = groundToLocalEnu(area, p[0], p[1], p[2]);
        tile->box.add(local);
        for (double v : local)
            tile->positions.push_back(static_cast<float>(v));
        for (float v : grid.normals[k])
            tile->normals.push_back(v);
        tile->uvs.push_back(grid.uvs[k][0]);
        tile->uvs.push_back(1.0f - grid.uvs[k][1]);
    }
    for (int j = 0; j < cy; ++j) {
        for (int i = 0; i < cx; ++i) {
            // The corners of a cell in a row-by-row grid, where d and c lie one row further than a
            // and b. With 5 columns, cell i = 1, j = 2 has a = 11, b = 12, c = 17, d = 16, giving
            // the triangles 11-12-17 and 11-17-16. Both share the diagonal a-c and turn the same
            // way.
            const uint32_t a = j * grid.columns + i, b = a + 1, c = a + grid.columns + 1, d = a + grid.columns;
            tile->indices.insert(tile->indices.end(), {a, b, c, a, c, d});
        }
    }
    const double longer = std::max(rect.width(), rect.height());
    // The texture gets no finer than kFinestTexel, so small tiles need fewer pixels: a rectangle
    // of 12 by 6 gives side 240, then w = 240 and h = 120. A very long one stops at textureSide.
    const int side = std::clamp(static_cast<int>(std::ceil(longer / kFinestTexel)), 16, textureSide);
    // A narrow strip can round to no pixels at all: 0.5 by 2000 at side 1024 gives 0.256, which
    // becomes 1.
    const int w = std::max(1, static_cast<int>(std::lround(side * rect.width() / longer)));
    const int h = std::max(1, static_cast<int>(std::lround(side * rect.height() / longer)));
    const auto pixels = renderGroundImage(area, rect, w, h, &ticker, progress, progress);
    if (pixels.empty())
        return false;
    // tick returns false once the work is to stop, so the callback gives the encoder true in that
    // case.
    tile->png = encodePng(pixels, w, h, 3, [&] { return !ticker.tick(progress); });
    return !tile->png.empty();
}

// The binary glTF of one tile: one node, one mesh, one textured triangle primitive.
std::string buildGlb(const TileMeshData& tile)
{
    ByteBuffer bin;
    json views = json::array(), accessors = json::array();
    // Appends one block to the binary chunk and returns its view number. The padding has to come
    // before byteOffset is read, because glTF wants float and 32-bit data on 4-byte offsets. A
    // target of 0 leaves the key out, as for the image, which is not vertex or index data.
    auto addView = [&](const void* data, std::size_t size, int target) {
        bin.padTo(4, '\0');
        json view = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", size}};
        if (target)
            view["target"] = target;
        bin.bytes(std::string_view(static_cast<const char*>(data), size));
        views.push_back(view);
        return static_cast<int>(views.size()) - 1;
    };
    const std::size_t vertexCount = tile.positions.size() / 3;
    const int posView = addView(tile.positions.data(), tile.positions.size() * 4, 34962);
    const int nrmView = addView(tile.normals.data(), tile.normals.size() * 4, 34962);
    const int uvView = addView(tile.uvs.data(), tile.uvs.size() * 4, 34962);
    const int idxView = addView(tile.indices.data(), tile.indices.size() * 4, 34963);
    // The PNG can have any length, so the chunk is padded once more after it; the buffer's
    // byteLength below counts that padding.
    const int imgView = addView(tile.png.data(), tile.png.size(), 0);
    bin.padTo(4, '\0');

    // glTF requires min and max on the positions. They are taken from the stored floats, not from
    // tile.box, so that they agree with the data after rounding.
    std::array<float, 3> lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (std::size_t k = 0; k < tile.positions.size(); ++k) {
        lo[k % 3] = std::min(lo[k % 3], tile.positions[k]);
        hi[k % 3] = std::max(hi[k % 3], tile.positions[k]);
    }
    // The order of these four calls fixes the accessor numbers that the primitive below refers to:
    // 0 positions, 1 normals, 2 uvs, 3 indices.
    accessors.push_back({{"bufferView", posView}, {"componentType", kFloat}, {"count", vertexCount}, {"type", "VEC3"},
                         {"min", lo}, {"max", hi}});
    accessors.push_back({{"bufferView", nrmView}, {"componentType", kFloat}, {"count", vertexCount}, {"type", "VEC3"}});
    accessors.push_back({{"bufferView", uvView}, {"componentType", kFloat}, {"count", vertexCount}, {"type", "VEC2"}});
    accessors.push_back({{"bufferView", idxView}, {"componentType", kUnsignedInt}, {"count", tile.indices.size()},
                         {"type", "SCALAR"}});

    json doc;
    doc["asset"] = {{"version", "2.0"}, {"generator", "Tessaly corva"}};
    doc["scene"] = 0;
    doc["scenes"] = json::array({{{"nodes", {0}}}});
    // Positions are east/north/up (Z up); the node turns them into glTF's Y-up so that a
    // client's Y-up to Z-up step gives the local frame back.
    doc["nodes"] = json::array({{{"mesh", 0}, {"matrix", {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}}}});
    doc["meshes"] = json::array({{{"primitives",
                                   json::array({{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}}},
                                                 {"indices", 3},
                                                 {"material", 0},
                                                 {"mode", 4}}})}}});
    doc["materials"] = json::array(
        {{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}, {"metallicFactor", 0}, {"roughnessFactor", 1}}},
          {"doubleSided", true}}});
    doc["samplers"] = json::array({{{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", 33071}, {"wrapT", 33071}}});
    doc["textures"] = json::array({{{"sampler", 0}, {"source", 0}}});
    doc["images"] = json::array({{{"bufferView", imgView}, {"mimeType", "image/png"}}});
    doc["accessors"] = accessors;
    doc["bufferViews"] = views;
    doc["buffers"] = json::array({{{"byteLength", bin.size()}}});

    std::string text = doc.dump();
    // A glTF chunk has to end on a 4-byte boundary, and JSON ignores trailing spaces: 1001 bytes
    // become 1004.
    while (text.size() % 4)
        text.push_back(' ');
    // The model inside a b3dm starts 8-aligned; a whole model of 8-aligned length keeps the
    // tile's length 8-aligned too.
    if ((12 + 8 + text.size() + 8 + bin.size()) % 8)
        text.append(4, ' ');

    ByteBuffer glb;
    glb.bytes("glTF");
    glb.u32(2);
    // Whole length: the 12-byte file header, then 8 bytes of length and type before each chunk. A
    // text of 1004 and a binary of 5000 bytes give 6032. Text and binary must not change size
    // after this.
    glb.u32(static_cast<uint32_t>(12 + 8 + text.size() + 8 + bin.size()));
    glb.u32(static_cast<uint32_t>(text.size()));
    glb.u32(kChunkJson);
    glb.bytes(text);
    glb.u32(static_cast<uint32_t>(bin.size()));
    glb.u32(kChunkBin);
    glb.bytes(bin.str());
    return glb.take();
}

// Wraps a glTF model in the 28-byte b3dm header and a feature table without batches. The table's
// 18 characters would end at byte 46, so two spaces are added and the model starts at byte 48. The
// three zero lengths stand for the absent feature table binary and the two absent batch table
// parts.
std::string buildB3dm(const std::string& glb)
{
    std::string featureTable = R"({"BATCH_LENGTH":0})";
    while ((28 + featureTable.size()) % 8)
        featureTable.push_back(' ');
    ByteBuffer out;
    out.bytes("b3dm");
    out.u32(1);
    out.u32(static_cast<uint32_t>(28 + featureTable.size() + glb.size()));
    out.u32(static_cast<uint32_t>(featureTable.size()));
    out.u32(0);
    out.u32(0);
    out.u32(0);
    out.bytes(featureTable);
    out.bytes(glb);
    return out.take();
}

} // namespace

// Writes the tiles and then tileset.json into a staged folder, and commits it as the last step, so
// an earlier failure returns before the commit.
bool writeB3dmTileset(const GroundArea& area, const std::string& workingDir, const ProductCallbacks& callbacks,
                      std::string* error)
{
    if (!isValidGroundArea(area, error))
        return false;
    WorkTicker ticker(callbacks);
    const GroundRect rect = extentOf(area);
    StagedFolder folder(fs::path(workingDir) / "output" / "model" / "b3dm");
    if (!folder.create(error))
        return false;

    const auto quadrants = quadrantsOf(rect);
    const double size = std::max(rect.width(), rect.height());
    LocalBox rootBox;
    json children = json::array();
    // The quadrants come first and the root last, since the last pass has k equal to their number.
    // With four quadrants the steps report 0, 0.18, 0.36, 0.54 and 0.72.
    for (std::size_t k = 0; k <= quadrants.size(); ++k) {
        if (!ticker.tick(0.9 * k / (quadrants.size() + 1))) {
            setError(error, "stopped");
            return false;
        }
        const bool root = k == quadrants.size();
        TileMeshData tile;
        if (!buildTile(area, root ? rect : quadrants[k], root ? kRootCells : kChildCells,
                       root ? kRootTexture : kChildTexture, ticker, 0.9 * k / (quadrants.size() + 1), &tile)) {
            setError(error, ticker.stopped() ? "stopped" : "cannot encode a tile texture");
            return false;
        }
        const std::string name = root ? "root.b3dm" : "tile_" + std::to_string(k) + ".b3dm";
        if (!writeFileAtomically(folder.path() / name, buildB3dm(buildGlb(tile)), error))
            return false;
        // The root's volume has to enclose its children as well. Their finer grids can reach
        // heights the coarse one misses, so the boxes of all tiles are joined, not just the root's
        // own.
        rootBox.add(tile.box.min);
        rootBox.add(tile.box.max);
        if (!root)
            children.push_back({{"boundingVolume", {{"box", tile.box.toJson()}}},
                                {"geometricError", 0},
                                {"content", {{"uri", name}}}});
    }
    // The errors fall on the way down, which makes a viewer refine: an extent of 320 gives 40 for
    // the tileset, 10 for the root and 0 for the quadrants, which are the finest level.
    json rootTile = {{"boundingVolume", {{"box", rootBox.toJson()}}},
                     {"geometricError", size / kRootCells},
                     {"refine", "REPLACE"},
                     {"content", {{"uri", "root.b3dm"}}},
                     {"children", children}};
    const json doc = tilesetDocument(area, size / 8, rootTile);
    if (!writeFileAtomically(folder.path() / "tileset.json", doc.dump(1), error))
        return false;
    return commitStagedProduct(folder, ticker, error);
}

} // namespace corva
