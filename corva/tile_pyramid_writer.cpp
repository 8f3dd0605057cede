// The DOM and DSM tile pyramids: XYZ web-mercator PNG tiles (256 x 256, transparent outside
// the area) in z/x/y.png below their folder, described by "2d_tile.json".
#include "ground_products.h"

#include "ground_geodesy.h"
#include "ground_sampling.h"
#include "png_encoder.h"
#include "product_files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace fs = std::filesystem;

namespace corva {

namespace {

constexpr int kTile = 256;
// Has to divide kTile, so that the last lattice point falls exactly on the tile's far edge.
constexpr int kLattice = 16; // pixels between exactly projected points; in between, bilinear
constexpr int kMaxZoom = 22;
constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthCircumference = 2 * kPi * 6378137.0;

enum class PyramidKind { Orthophoto, SurfaceModel };

using TilePixels = std::vector<uint8_t>; // RGBA, kTile x kTile
using TileKey = std::pair<int, int>;      // x, y

// Takes fractional tile coordinates; 2^z tiles span 360 degrees. At z = 1, x = 1.5 gives 1.5 / 2 *
// 360 - 180 = 90 degrees east.
double tileXToLon(double x, int z) { return x / std::ldexp(1.0, z) * 360.0 - 180.0; }
// Rows count from the north: y = 0 is the top edge near 85.05 degrees, and y = 2^z / 2 is the
// equator.
double tileYToLat(double y, int z) { return std::atan(std::sinh(kPi * (1 - 2 * y / std::ldexp(1.0, z)))) * 180.0 / kPi; }
double lonToTileX(double lon, int z) { return (lon + 180.0) / 360.0 * std::ldexp(1.0, z); }
double latToTileY(double lat, int z)
{
    // The tangent grows without bound towards the poles, so the latitude is held to the edge of
    // the square mercator map, which keeps the row within 0 to 2^z.
    const double phi = std::clamp(lat, -85.05112878, 85.05112878) * kPi / 180.0;
    return (1 - std::asinh(std::tan(phi)) / kPi) / 2 * std::ldexp(1.0, z);
}

// Starts inside out, so the first point added sets all four sides.
struct Bounds {
    double west = 180, south = 90, east = -180, north = -90;
};

// The extent's outline on the globe: its edges curve a little, so they are walked, not just
// the corners.
Bounds geographicBounds(const GroundArea& area)
{
    Bounds b;
    constexpr int kSteps = 32;
    // Walks 33 points along all four edges at once; k = 0 and k = kSteps give the corners.
    for (int k = 0; k <= kSteps; ++k) {
        const double t = static_cast<double>(k) / kSteps;
        const double e = area.minEast + t * (area.maxEast - area.minEast);
        const double n = area.minNorth + t * (area.maxNorth - area.minNorth);
        for (const auto& p : {groundToLatLon(area, e, area.minNorth), groundToLatLon(area, e, area.maxNorth),
                              groundToLatLon(area, area.minEast, n), groundToLatLon(area, area.maxEast, n)}) {
            b.west = std::min(b.west, p.lon);
            b.east = std::max(b.east, p.lon);
            b.south = std::min(b.south, p.lat);
            b.north = std::max(b.north, p.lat);
        }
    }
    return b;
}

// Both ends are inclusive: a single tile has x0 == x1 and one column.
struct TileRange {
    int x0, x1, y0, y1;
    int columns() const { return x1 - x0 + 1; }
    int rows() const { return y1 - y0 + 1; }
};

TileRange rangeAt(const Bounds& b, int z)
{
    const int last = (1 << z) - 1;
    // The clamp matters at the map's edge: longitude 180 gives x = 2^z, one past the last tile.
    auto clampTile = [last](double v) { return std::clamp(static_cast<int>(std::floor(v)), 0, last); };
    // North supplies y0 and south y1, because row numbers grow southwards.
    return {clampTile(lonToTileX(b.west, z)), clampTile(lonToTileX(b.east, z)), clampTile(latToTileY(b.north, z)),
            clampTile(latToTileY(b.south, z))};
}

// Renders one tile of the finest level; false when no pixel falls inside the area.
bool renderTile(const GroundArea& area, PyramidKind kind, int z, int tx, int ty, double low, double high,
                TilePixels* out)
{
    // 256 / 16 + 1 = 17 points a side, enclosing 16 x 16 cells.
    constexpr int kPoints = kTile / kLattice + 1;
    double east[kPoints][kPoints], north[kPoints][kPoints];
    for (int j = 0; j < kPoints; ++j) {
        // Point 16 of one tile and point 0 of the next have the same tile coordinate, so
        // neighbouring tiles project their common edge alike and no seam shows.
        const double lat = tileYToLat(ty + static_cast<double>(j * kLattice) / kTile, z);
        for (int i = 0; i < kPoints; ++i) {
            const double lon = tileXToLon(tx + static_cast<double>(i * kLattice) / kTile, z);
            latLonToGround(area, lat, lon, &east[j][i], &north[j][i]);
        }
    }
    // All zero means fully transparent; pixels skipped below stay that way.
    out->assign(static_cast<std::size_t>(kTile) * kTile * 4, 0);
    bool any = false;
    for (int py = 0; py < kTile; ++py) {
        const double fy = (py + 0.5) / kLattice;
        const int j = std::min(static_cast<int>(fy), kPoints - 2);
        const double ty2 = fy - j;
        for (int px = 0; px < kTile; ++px) {
            // Samples at the pixel's centre: px = 20 gives 20.5 / 16 = 1.28125, so cell 1 with
            // weight 0.28125 towards point 2. The last pixel gives 15.97, and the limit of kPoints
            // - 2 keeps i + 1 inside the lattice.
            const double fx = (px + 0.5) / kLattice;
            const int i = std::min(static_cast<int>(fx), kPoints - 2);
            const double tx2 = fx - i;
            auto lerp = [&](const double (&g)[kPoints][kPoints]) {
                const double top = g[j][i] * (1 - tx2) + g[j][i + 1] * tx2;
                const double bottom = g[j + 1][i] * (1 - tx2) + g[j + 1][i + 1] * tx2;
                return top * (1 - ty2) + bottom * ty2;
            };
            const double e = lerp(east), n = lerp(north);
            if (e < area.minEast || e > area.maxEast || n < area.minNorth || n > area.maxNorth)
                continue;
            // low and high matter for the surface model alone, where they set the ends of the
            // colour ramp.
            const GroundColour c = kind == PyramidKind::Orthophoto
                                       ? groundColourAt(area, e, n)
                                       : heightRampColour(groundHeightAt(area, e, n), low, high);
            uint8_t* p = out->data() + (static_cast<std::size_t>(py) * kTile + px) * 4;
            // Alpha 255 marks the pixel as covered; mergeChildren takes alpha 0 as empty.
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
            any = true;
        }
    }
    return any;
}

// A tile of the next coarser level from up to four finer ones, averaging 2 x 2 pixels over
// the covered ones.
TilePixels mergeChildren(const std::map<TileKey, TilePixels>& finer, int x, int y)
{
    TilePixels out(static_cast<std::size_t>(kTile) * kTile * 4, 0);
    for (int q = 0; q < 4; ++q) {
        // Bit 0 of q picks the column and bit 1 the row, so q = 3 is child (2x + 1, 2y + 1). A
        // child that was not rendered leaves its quarter of the tile transparent.
        const auto it = finer.find({2 * x + (q & 1), 2 * y + (q >> 1)});
        if (it == finer.end())
            continue;
        const TilePixels& child = it->second;
        const int ox = (q & 1) * kTile / 2, oy = (q >> 1) * kTile / 2;
        for (int py = 0; py < kTile / 2; ++py) {
            for (int px = 0; px < kTile / 2; ++px) {
                int sum[4] = {0, 0, 0, 0}, covered = 0;
                for (int s = 0; s < 4; ++s) {
                    // s picks one of the 2 x 2 source pixels in the same way as q picks the child.
                    const uint8_t* c = child.data() + ((2 * py + (s >> 1)) * kTile + 2 * px + (s & 1)) * 4;
                    // Empty pixels are left out of the colour average, since their zeros would
                    // darken the area's edge.
                    if (c[3] == 0)
                        continue;
                    for (int k = 0; k < 3; ++k)
                        sum[k] += c[k];
                    sum[3] += c[3];
                    ++covered;
                }
                if (!covered)
                    continue;
                uint8_t* p = out.data() + ((oy + py) * kTile + ox + px) * 4;
                // Adding half the divisor rounds to nearest: a sum of 500 over 3 covered pixels
                // gives 501 / 3 = 167.
                for (int k = 0; k < 3; ++k)
                    p[k] = static_cast<uint8_t>((sum[k] + covered / 2) / covered);
                // Alpha is divided by 4, not by the covered count, so edges fade out: two opaque
                // pixels of four give (510 + 2) / 4 = 128.
                p[3] = static_cast<uint8_t>((sum[3] + 2) / 4);
            }
        }
    }
    return out;
}

bool writeTile(const fs::path& root, int z, int x, int y, const TilePixels& pixels, std::string* error)
{
    const std::string png = encodePng(pixels, kTile, kTile, 4);
    if (png.empty()) {
        setError(error, "cannot encode a map tile");
        return false;
    }
    return writeFileAtomically(root / std::to_string(z) / std::to_string(x) / (std::to_string(y) + ".png"), png,
                               error);
}

bool writePyramid(const GroundArea& area, PyramidKind kind, const fs::path& finalFolder,
                  const ProductCallbacks& callbacks, std::string* error)
{
    if (!isValidGroundArea(area, error))
        return false;
    WorkTicker ticker(callbacks);
    const Bounds bounds = geographicBounds(area);
    const double centreLat = (bounds.south + bounds.north) / 2;
    // The finest level is the one whose pixels are no finer than the orthophoto's.
    const double gsd = orthoPixelSize(area);
    // Ground metres per pixel at zoom 0, which halve with each level. At the equator this is about
    // 156543 m; with a 0.1 m orthophoto log2 gives 20.58, so zoom 20 with pixels of about 0.15 m.
    const double perTilePixel = kEarthCircumference * std::cos(centreLat * kPi / 180.0) / kTile;
    const int maxZoom = std::clamp(static_cast<int>(std::floor(std::log2(perTilePixel / gsd))), 0, kMaxZoom);
    int minZoom = maxZoom;
    // Goes coarser until the area fits in 2 x 2 tiles. One tile is not demanded, because an area
    // lying across a tile border can need two at many levels. If the finest level fits already,
    // the pyramid has just that level.
    while (minZoom > 0) {
        const TileRange r = rangeAt(bounds, minZoom);
        if (r.columns() <= 2 && r.rows() <= 2)
            break;
        --minZoom;
    }
    double low, high;
    groundHeightRange(area, &low, &high);

    StagedFolder folder(finalFolder);
    if (!folder.create(error))
        return false;

    // Holds the pixels of a whole level, 256 KiB a tile, because the next coarser level is
    // averaged from them and not rendered again.
    std::map<TileKey, TilePixels> level;
    const TileRange top = rangeAt(bounds, maxZoom);
    const double topCount = static_cast<double>(top.columns()) * top.rows();
    int done = 0;
    for (int y = top.y0; y <= top.y1; ++y) {
        // done is advanced in the loop header, so tiles skipped by continue count as progress too.
        // This loop covers the first 0.8 of the work.
        for (int x = top.x0; x <= top.x1; ++x, ++done) {
            if (!ticker.tick(0.8 * done / topCount)) {
                setError(error, "stopped");
                return false;
            }
            TilePixels pixels;
            if (!renderTile(area, kind, maxZoom, x, y, low, high, &pixels))
                continue; // wholly outside the area: no file, the map shows nothing there
            if (!writeTile(folder.path(), maxZoom, x, y, pixels, error))
                return false;
            // The pixels are moved into the map, so the tile has to be written before this.
            level.emplace(TileKey{x, y}, std::move(pixels));
        }
    }
    for (int z = maxZoom - 1; z >= minZoom; --z) {
        // The coarser levels share 0.15 of the progress: with zooms 17 to 20, z = 19 reports 0.8 +
        // 0.15 / 3 = 0.85.
        if (!ticker.tick(0.8 + 0.15 * (maxZoom - z) / std::max(1, maxZoom - minZoom))) {
            setError(error, "stopped");
            return false;
        }
        std::map<TileKey, TilePixels> coarser;
        for (const auto& [key, pixels] : level) {
            const TileKey parent{key.first / 2, key.second / 2};
            // Up to four tiles lead to the same parent. The first one builds it from all its
            // children, and the others are skipped.
            if (coarser.count(parent))
                continue;
            TilePixels merged = mergeChildren(level, parent.first, parent.second);
            if (!writeTile(folder.path(), z, parent.first, parent.second, merged, error))
                return false;
            coarser.emplace(parent, std::move(merged));
        }
        // Frees the finer level's pixels; the next round needs this level alone.
        level = std::move(coarser);
    }

    // The box is the area's own extent in degrees, not that of the tile grid, and level_range
    // includes both ends.
    const nlohmann::json index = {{"bounding_box", {bounds.west, bounds.south, bounds.east, bounds.north}},
                                  {"level_range", {minZoom, maxZoom}}};
    if (!writeFileAtomically(folder.path() / "2d_tile.json", index.dump(1), error))
        return false;
    // Committed last, once the tiles and the index are written; the error and stop returns above
    // leave without a commit.
    if (!folder.commit(error))
        return false;
    ticker.finish();
    return true;
}

} // namespace

bool writeDomTiles(const GroundArea& area, const std::string& workingDir, const ProductCallbacks& callbacks,
                   std::string* error)
{
    return writePyramid(area, PyramidKind::Orthophoto, fs::path(workingDir) / "output" / "images" / "domtile",
                        callbacks, error);
}

bool writeDsmTiles(const GroundArea& area, const std::string& workingDir, const ProductCallbacks& callbacks,
                   std::string* error)
{
    return writePyramid(area, PyramidKind::SurfaceModel, fs::path(workingDir) / "output" / "images" / "dsmtile",
                        callbacks, error);
}

} // namespace corva
