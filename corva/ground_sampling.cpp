#include "ground_sampling.h"

#include "product_files.h"

#include <algorithm>
#include <cmath>

namespace corva {

GroundRect extentOf(const GroundArea& area) { return {area.minEast, area.minNorth, area.maxEast, area.maxNorth}; }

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

std::array<double, 3> groundNormalAt(const GroundArea& area, double east, double north)
{
    double dx, dy;
    groundSlopeAt(area, east, north, &dx, &dy);
    const double len = std::sqrt(dx * dx + dy * dy + 1.0);
    return {-dx / len, -dy / len, 1.0 / len};
}

GroundGrid makeGroundGrid(const GroundArea& area, const GroundRect& rect, int cellsX, int cellsY)
{
    std::vector<double> east(cellsX + 1), north(cellsY + 1);
    for (int i = 0; i <= cellsX; ++i)
        east[i] = i == cellsX ? rect.east : rect.west + rect.width() * i / cellsX;
    for (int j = 0; j <= cellsY; ++j)
        north[j] = j == cellsY ? rect.north : rect.south + rect.height() * j / cellsY;
    return makeGroundGrid(area, rect, east, north);
}

std::vector<double> alignedGridLines(double from, double to, double step)
{
    std::vector<double> lines{from};
    for (double k = std::floor(from / step) + 1; k * step < to - step * 0.25; ++k)
        if (k * step > from + step * 0.25) // no sliver of a cell at either end
            lines.push_back(k * step);
    lines.push_back(to);
    return lines;
}

GroundGrid makeGroundGrid(const GroundArea& area, const GroundRect& rect, const std::vector<double>& eastLines,
                          const std::vector<double>& northLines)
{
    GroundGrid grid;
    grid.columns = static_cast<int>(eastLines.size());
    grid.rows = static_cast<int>(northLines.size());
    const std::size_t n = static_cast<std::size_t>(grid.columns) * grid.rows;
    grid.points.reserve(n);
    grid.normals.reserve(n);
    grid.uvs.reserve(n);
    for (double north : northLines) {
        const double v = (north - rect.south) / rect.height();
        for (double east : eastLines) {
            const double u = (east - rect.west) / rect.width();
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
    const double t = std::clamp((height - low) / std::max(high - low, 1e-6), 0.0, 1.0);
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

void gridCells(const GroundRect& rect, int target, int* cellsX, int* cellsY)
{
    const double longer = std::max(rect.width(), rect.height());
    const double cell = longer / target;
    *cellsX = std::max(1, static_cast<int>(std::lround(rect.width() / cell)));
    *cellsY = std::max(1, static_cast<int>(std::lround(rect.height() / cell)));
}

} // namespace corva
