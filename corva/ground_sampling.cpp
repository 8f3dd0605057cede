/*
 * Samples the ground's height and colour functions into RGB images, vertex grids and height
 * colours for the products. Images and grids cover a rectangle in output CRS metres and evaluate
 * the surface at absolute positions, so neighbouring pieces agree where they meet. The cell counts
 * from gridCells are at least 1, as makeGroundGrid needs.
 */
#include "ground_sampling.h"

#include "product_files.h"

#include <algorithm>
#include <cmath>

namespace corva {

GroundRect extentOf(const GroundArea& area) { return {area.minEast, area.minNorth, area.maxEast, area.maxNorth}; }

// Rows run north to south, sampled at pixel centres. An empty result means the ticker asked to
// stop, so a caller that passes one must check for it.
std::vector<uint8_t> renderGroundImage(const GroundArea& area, const GroundRect& rect, int width, int height,
                                       WorkTicker* ticker, double from, double to)
{
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    const double px = rect.width() / width, py = rect.height() / height;
    for (int y = 0; y < height; ++y) {
        if (ticker && y % 16 == 0 && !ticker->tick(from + (to - from) * y / height))
            return {};
        const double north = rect.north - (y + 0.5) * py;
        uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            const GroundColour c = groundColourAt(area, rect.west + (x + 0.5) * px, north);
            row[3 * x] = c.r;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.b;
        }
    }
    return pixels;
}

// Central differences across 1 m give the slopes, and (-dx, -dy, 1) is scaled to unit length. A
// slope of 0.75 towards the east gives len 1.25 and the normal (-0.6, 0, 0.8).
std::array<double, 3> groundNormalAt(const GroundArea& area, double east, double north)
{
    const double step = 0.5;
    const double dx = (groundHeightAt(area, east + step, north) - groundHeightAt(area, east - step, north)) / (2 * step);
    const double dy = (groundHeightAt(area, east, north + step) - groundHeightAt(area, east, north - step)) / (2 * step);
    const double len = std::sqrt(dx * dx + dy * dy + 1.0);
    return {-dx / len, -dy / len, 1.0 / len};
}

// Vertex (i, j) has index j * columns + i, counted from the south-west corner. v grows northwards,
// against the row order of renderGroundImage.
GroundGrid makeGroundGrid(const GroundArea& area, const GroundRect& rect, int cellsX, int cellsY)
{
    GroundGrid grid;
    grid.columns = cellsX + 1;
    grid.rows = cellsY + 1;
    const std::size_t n = static_cast<std::size_t>(grid.columns) * grid.rows;
    grid.points.reserve(n);
    grid.normals.reserve(n);
    grid.uvs.reserve(n);
    for (int j = 0; j < grid.rows; ++j) {
        const double v = static_cast<double>(j) / cellsY;
        const double north = rect.south + v * rect.height();
        for (int i = 0; i < grid.columns; ++i) {
            const double u = static_cast<double>(i) / cellsX;
            const double east = rect.west + u * rect.width();
            grid.points.push_back({east, north, groundHeightAt(area, east, north)});
            const auto nrm = groundNormalAt(area, east, north);
            grid.normals.push_back({static_cast<float>(nrm[0]), static_cast<float>(nrm[1]), static_cast<float>(nrm[2])});
            grid.uvs.push_back({static_cast<float>(u), static_cast<float>(v)});
        }
    }
    return grid;
}

GroundColour heightRampColour(double height, double low, double high)
{
    // The 1e-6 floor avoids a division by zero when low equals high.
    const double t = std::clamp((height - low) / std::max(high - low, 1e-6), 0.0, 1.0);
    // s runs from 0 at the top to 4 at the bottom, through red, yellow, green, cyan and blue. For
    // t = 0.625, s is 1.5, so k = 1, f = 0.5 and the colour is (128, 255, 0).
    const double s = 4.0 * (1.0 - t);
    const int k = std::min(static_cast<int>(s), 4);
    const double f = s - k;
    double r = 0, g = 0, b = 0;
    switch (k) {
    case 0: r = 1, g = f; break;
    case 1: r = 1 - f, g = 1; break;
    case 2: g = 1, b = f; break;
    case 3: g = 1 - f, b = 1; break;
    default: b = 1; break;
    }
    auto byte = [](double v) { return static_cast<unsigned char>(std::lround(v * 255.0)); };
    return {byte(r), byte(g), byte(b)};
}

// Keeps cells nearly square: 300 by 100 m with target 30 gives 10 m cells, 30 by 10. A very narrow
// side would round to 0 and is raised to 1.
void gridCells(const GroundRect& rect, int target, int* cellsX, int* cellsY)
{
    const double longer = std::max(rect.width(), rect.height());
    const double cell = longer / target;
    *cellsX = std::max(1, static_cast<int>(std::lround(rect.width() / cell)));
    *cellsY = std::max(1, static_cast<int>(std::lround(rect.height() / cell)));
}

} // namespace corva
