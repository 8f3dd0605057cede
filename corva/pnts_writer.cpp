// The point cloud as a 3D Tiles tileset of pnts tiles: a sparse root over the whole area with
// four quadrants that add the remaining points.
#include "ground_products.h"

#include "ground_geodesy.h"
#include "ground_sampling.h"
#include "product_files.h"
#include "tileset_layout.h"

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;
using nlohmann::json;

namespace corva {

namespace {

// Cap on the sampled grid; writePntsTileset derives its point spacing from it.
constexpr double kMaxPoints = 200000;
constexpr double kFinestSpacing = 0.1;
constexpr int kRootStride = 4; // every 4th point of every 4th row sits in the root

// One tile's points, gathered while the grid is sampled. Positions and colours run in parallel,
// and the box must have taken in every position before buildPnts uses its centre.
struct TilePoints {
    std::vector<std::array<double, 3>> positions; // local frame
    std::vector<GroundColour> colours;
    LocalBox box;
};

// Lays out one tile as a 28-byte header, the JSON feature table and a binary body with all
// positions followed by all colours. Positions become floats relative to the box centre, which
// RTC_CENTER carries, because small offsets lose less precision as floats than full local
// coordinates.
std::string buildPnts(const TilePoints& tile)
{
    const auto centre = tile.box.centre();
    const std::size_t n = tile.positions.size();
    ByteBuffer body;
    for (const auto& p : tile.positions)
        for (int k = 0; k < 3; ++k)
            body.f32(static_cast<float>(p[k] - centre[k]));
    for (const auto& c : tile.colours) {
        body.u8(c.r);
        body.u8(c.g);
        body.u8(c.b);
    }
    // A point takes 15 bytes, so three points make 45 and are padded to 48.
    body.padTo(8, '\0');
    const json table = {{"POINTS_LENGTH", n},
                        {"RTC_CENTER", {centre[0], centre[1], centre[2]}},
                        {"POSITION", {{"byteOffset", 0}}},
                        {"RGB", {{"byteOffset", 12 * n}}}};
    std::string text = table.dump();
    // Trailing spaces are valid JSON and make the body start on a multiple of 8: 130 characters
    // plus the header are 158, so two spaces are added.
    while ((28 + text.size()) % 8)
        text.push_back(' ');
    ByteBuffer out;
    out.bytes("pnts");
    out.u32(1);
    // The total includes both paddings, so they have to be done by now.
    out.u32(static_cast<uint32_t>(28 + text.size() + body.size()));
    out.u32(static_cast<uint32_t>(text.size()));
    out.u32(static_cast<uint32_t>(body.size()));
    // The two zeros are the batch table's JSON and binary lengths, as there is no such table.
    out.u32(0);
    out.u32(0);
    out.bytes(text);
    out.bytes(body.str());
    return out.take();
}

} // namespace

bool writePntsTileset(const GroundArea& area, const std::string& workingDir, const ProductCallbacks& callbacks,
                      std::string* error)
{
    if (!isValidGroundArea(area, error))
        return false;
    WorkTicker ticker(callbacks);
    const GroundRect rect = extentOf(area);
    const auto quadrants = quadrantsOf(rect);
    const double midX = (rect.west + rect.east) / 2, midY = (rect.south + rect.north) / 2;

    // An area of 1000 by 500 gives sqrt(500000 / 200000), about 1.58, hence 632 columns and 316
    // rows, or 199712 points. On small areas the finest spacing wins and the grid stays below the
    // cap.
    const double spacing = std::max(std::sqrt(rect.width() * rect.height() / kMaxPoints), kFinestSpacing);
    const int columns = std::max(1, static_cast<int>(rect.width() / spacing));
    const int rows = std::max(1, static_cast<int>(rect.height() / spacing));
    const double stepX = rect.width() / columns, stepY = rect.height() / rows;
    TilePoints root;
    std::vector<TilePoints> children(quadrants.size());
    for (int j = 0; j < rows; ++j) {
        // Sampling fills the first 0.8 of the progress, and a stop is noticed within 32 rows.
        if (j % 32 == 0 && !ticker.tick(0.8 * j / rows)) {
            setError(error, "stopped");
            return false;
        }
        for (int i = 0; i < columns; ++i) {
            const double east = rect.west + (i + 0.5) * stepX, north = rect.south + (j + 0.5) * stepY;
            const bool inRoot = i % kRootStride == 0 && j % kRootStride == 0;
            // Each point lands in exactly one tile, as ADD refinement shows root and children
            // together. Indices 0 to 3 are south-west, south-east, north-west and north-east; the
            // point at i = j = 0 keeps the root from being empty.
            TilePoints& tile = inRoot ? root : children[(east >= midX ? 1 : 0) + (north >= midY ? 2 : 0)];
            const auto local = groundToLocalEnu(area, east, north, groundHeightAt(area, east, north));
            tile.positions.push_back(local);
            tile.colours.push_back(groundColourAt(area, east, north));
            tile.box.add(local);
        }
    }

    StagedFolder folder(fs::path(workingDir) / "output" / "pointcloud" / "pnts");
    if (!folder.create(error))
        return false;
    // A parent's volume has to enclose its children, so this copy grows by their corners while
    // root.box keeps the centre of the root's own points for buildPnts.
    LocalBox rootBox = root.box;
    json childTiles = json::array();
    for (std::size_t k = 0; k < children.size(); ++k) {
        if (children[k].positions.empty())
            continue; // a narrow area can leave a quadrant to the root alone
        const std::string name = "tile_" + std::to_string(k) + ".pnts";
        if (!writeFileAtomically(folder.path() / name, buildPnts(children[k]), error))
            return false;
        rootBox.add(children[k].box.min);
        rootBox.add(children[k].box.max);
        childTiles.push_back({{"boundingVolume", {{"box", children[k].box.toJson()}}},
                              {"geometricError", 0},
                              {"content", {{"uri", name}}}});
    }
    if (!writeFileAtomically(folder.path() / "root.pnts", buildPnts(root), error))
        return false;
    if (!ticker.tick(0.9)) {
        setError(error, "stopped");
        return false;
    }
    const double size = std::max(rect.width(), rect.height());
    // Root points lie four spacings apart and the error is twice that, so a spacing of 1.58 gives
    // about 12.6. The children's zero marks them as the finest level.
    json rootTile = {{"boundingVolume", {{"box", rootBox.toJson()}}},
                     {"geometricError", spacing * kRootStride * 2},
                     {"refine", "ADD"},
                     {"content", {{"uri", "root.pnts"}}},
                     {"children", childTiles}};
    const json doc = tilesetDocument(area, size / 8, rootTile);
    if (!writeFileAtomically(folder.path() / "tileset.json", doc.dump(1), error))
        return false;
    if (!folder.commit(error))
        return false;
    ticker.finish();
    return true;
}

} // namespace corva
