#pragma once
// Sampling the ground for the writers: colour images over a rectangle, regular height grids
// with normals, and the height colour ramp of the surface model.

#include "ground_products.h"

#include <array>
#include <cstdint>
#include <vector>

namespace corva {

class WorkTicker;

struct GroundRect {
    double west = 0, south = 0, east = 0, north = 0; // output CRS metres
    double width() const { return east - west; }
    double height() const { return north - south; }
};

GroundRect extentOf(const GroundArea& area);

// RGB, rows from north to south, each pixel sampled at its centre. Empty when the ticker
// reports a stop (it is ticked per row from fraction `from` to `to`).
std::vector<uint8_t> renderGroundImage(const GroundArea& area, const GroundRect& rect, int width, int height,
                                       WorkTicker* ticker = nullptr, double from = 0, double to = 1);

// A regular grid of (cellsX + 1) x (cellsY + 1) vertices over the rectangle, on the ground.
struct GroundGrid {
    int columns = 0; // vertices per row (cellsX + 1)
    int rows = 0;    // rows from south to north (cellsY + 1)
    std::vector<std::array<double, 3>> points;  // east, north, height; row by row
    std::vector<std::array<float, 3>> normals;  // unit normals in east/north/up
    std::vector<std::array<float, 2>> uvs;      // 0..1 over the rectangle, v = 0 at the south edge
};
GroundGrid makeGroundGrid(const GroundArea& area, const GroundRect& rect, int cellsX, int cellsY);

// The unit normal of the ground (east, north, up components).
std::array<double, 3> groundNormalAt(const GroundArea& area, double east, double north);

// Lowest and highest heights the surface can take over the area.
void groundHeightRange(const GroundArea& area, double* low, double* high);

// Blue (low) through cyan, green and yellow to red (high) for a height.
GroundColour heightRampColour(double height, double low, double high);

// Ground size of an orthophoto pixel: the area's request, else whole centimetres, never so
// fine that the image passes kMaxOrthoSide pixels on its longer side.
constexpr int kMaxOrthoSide = 4096;
double orthoPixelSize(const GroundArea& area);

// Cells across a rectangle: about `target` on its longer side, at least 1 on each side.
void gridCells(const GroundRect& rect, int target, int* cellsX, int* cellsY);

} // namespace corva
