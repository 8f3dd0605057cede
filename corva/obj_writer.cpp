// The textured mesh as OBJ + MTL + PNG texture, vertices in the output CRS.
#include "ground_products.h"

#include "ground_sampling.h"
#include "png_encoder.h"
#include "product_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fs = std::filesystem;

namespace corva {

namespace {

constexpr int kTargetCells = 128;       // grid cells on the longer side
constexpr int kMaxTexturePixels = 2048; // texture pixels on the longer side
constexpr double kFinestTexel = 0.05;   // metres

void appendf(std::string& out, const char* format, double a, double b, double c)
{
    char line[128];
    const int n = std::snprintf(line, sizeof line, format, a, b, c);
    out.append(line, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
}

} // namespace

bool writeObjProduct(const GroundArea& area, const std::string& workingDir, const ProductCallbacks& callbacks,
                     std::string* error)
{
    if (!isValidGroundArea(area, error))
        return false;
    WorkTicker ticker(callbacks);
    const GroundRect rect = extentOf(area);
    StagedFolder folder(fs::path(workingDir) / "output" / "model" / "obj");
    if (!folder.create(error))
        return false;

    // The texture covers the extent exactly; its pixels are as fine as the mesh deserves.
    const double longer = std::max(rect.width(), rect.height());
    const int longSide = std::clamp(static_cast<int>(std::ceil(longer / kFinestTexel)), 16, kMaxTexturePixels);
    const int texW = std::max(1, static_cast<int>(std::lround(longSide * rect.width() / longer)));
    const int texH = std::max(1, static_cast<int>(std::lround(longSide * rect.height() / longer)));
    const auto pixels = renderGroundImage(area, rect, texW, texH, &ticker, 0.0, 0.6);
    if (pixels.empty()) {
        setError(error, "stopped");
        return false;
    }
    const std::string png = encodePng(pixels, texW, texH, 3, [&ticker] { return !ticker.tick(0.6); });
    if (png.empty()) {
        setError(error, ticker.stopped() ? "stopped" : "cannot encode the mesh texture");
        return false;
    }
    if (!writeFileAtomically(folder.path() / "mesh_texture.png", png, error))
        return false;
    const std::string mtl = "# ground mesh material\nnewmtl ground\nKa 1 1 1\nKd 1 1 1\nKs 0 0 0\nd 1\nillum 1\n"
                            "map_Kd mesh_texture.png\n";
    if (!writeFileAtomically(folder.path() / "mesh.mtl", mtl, error))
        return false;
    if (!ticker.tick(0.65)) {
        setError(error, "stopped");
        return false;
    }

    // Grid lines on whole metres: a reader that holds coordinates as floats keeps those exact
    // (below 2^24 m), where arbitrary decimals of a northing would round by decimetres and
    // bend the grid.
    const double cell = std::max(1.0, std::round(std::max(rect.width(), rect.height()) / kTargetCells));
    const GroundGrid grid = makeGroundGrid(area, rect, alignedGridLines(rect.west, rect.east, cell),
                                           alignedGridLines(rect.south, rect.north, cell));
    const int cellsX = grid.columns - 1, cellsY = grid.rows - 1;
    std::string obj;
    obj.reserve(grid.points.size() * 110 + static_cast<std::size_t>(cellsX) * cellsY * 90);
    obj += "# ground mesh, output CRS EPSG:" + std::to_string(area.epsg) + "\nmtllib mesh.mtl\no ground\n";
    for (const auto& p : grid.points)
        appendf(obj, "v %.3f %.3f %.3f\n", p[0], p[1], p[2]);
    for (const auto& t : grid.uvs) // OBJ's v runs from the image's bottom row up: south is 0
        appendf(obj, "vt %.6f %.6f\n", t[0], t[1], 0);
    for (const auto& n : grid.normals)
        appendf(obj, "vn %.5f %.5f %.5f\n", n[0], n[1], n[2]);
    if (!ticker.tick(0.8)) {
        setError(error, "stopped");
        return false;
    }
    obj += "usemtl ground\n";
    char line[160];
    for (int j = 0; j < cellsY; ++j) {
        for (int i = 0; i < cellsX; ++i) {
            // One-based indices of the cell's corners, counter-clockwise seen from above.
            const int a = j * grid.columns + i + 1, b = a + 1, c = a + grid.columns + 1, d = a + grid.columns;
            int n = std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n",
                                  a, a, a, b, b, b, c, c, c, a, a, a, c, c, c, d, d, d);
            obj.append(line, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
        }
    }
    if (!writeFileAtomically(folder.path() / "mesh.obj", obj, error))
        return false;
    return commitStagedProduct(folder, ticker, error);
}

} // namespace corva
