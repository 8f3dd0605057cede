// The synthetic ground every product shows: its height and its colour at a point.
#include "ground_products.h"

#include "ground_sampling.h"
#include "product_files.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace corva {

namespace {

constexpr double kTwoPi = 6.28318530717958647692;
constexpr double kMaxSide = 100000.0;

struct AreaFrame {
    double cx, cy, size, amplitude;
};

// Waves and patterns scale with the area, so a small flight and a large one both show a
// few gentle hills, never a cliff.
AreaFrame frameOf(const GroundArea& area)
{
    const double w = area.maxEast - area.minEast, h = area.maxNorth - area.minNorth;
    // The longer side, but at least 50 m, sets the wavelengths. A 300 by 200 m area gets size 300
    // and amplitude 3; from 500 m upwards the amplitude stays at 5.
    const double size = std::max({w, h, 50.0});
    return {(area.minEast + area.maxEast) / 2, (area.minNorth + area.maxNorth) / 2, size,
            std::clamp(0.01 * size, 0.3, 5.0)};
}

// x and y are offsets from the area's centre. The weights 0.6, 0.3 and 0.1 add up to 1, so the
// result stays within plus or minus the amplitude. groundHeightRange relies on that, so a changed
// set of waves must keep the sum.
double relativeHeight(const AreaFrame& f, double x, double y)
{
    const double l = f.size;
    return f.amplitude
           * (0.6 * std::sin(kTwoPi * x / (0.9 * l) + 0.3) * std::cos(kTwoPi * y / (1.1 * l) - 0.7)
              + 0.3 * std::sin(kTwoPi * (x + y) / (0.45 * l))
              + 0.1 * std::cos(kTwoPi * (x - 2 * y) / (0.35 * l)));
}

// Mixes a cell index and a salt into repeatable bits, so the same point looks the same on each
// call. Negative indices wrap to unsigned, which is well defined, and different salts give
// separate patterns for one cell.
uint32_t hashCell(int64_t i, int64_t j, uint32_t salt)
{
    uint64_t h = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(j) + 0x632BE59BD9B4E019ull)
                 ^ (static_cast<uint64_t>(salt) << 17);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return static_cast<uint32_t>(h);
}

// Maps 0 to 0 and 1 to 1 with zero slope at both ends, so the noise shows no creases where cells
// meet; 0.25 becomes 0.15625.
double smooth(double t) { return t * t * (3 - 2 * t); }

// Value noise in -1..1 with features of about `scale` metres.
double valueNoise(double x, double y, double scale, uint32_t salt)
{
    const double u = x / scale, v = y / scale;
    // Floor, unlike a cast, rounds down for negative offsets too: u = -0.3 gives cell -1 and
    // fraction 0.7.
    const double fu = std::floor(u), fv = std::floor(v);
    const auto i = static_cast<int64_t>(fu), j = static_cast<int64_t>(fv);
    const double tu = smooth(u - fu), tv = smooth(v - fv);
    // The low 16 bits map 0 to -1 and 65535 to 1. The blends below use weights that sum to 1, so
    // they stay in that range.
    auto corner = [&](int64_t a, int64_t b) { return (hashCell(a, b, salt) & 0xffff) / 32767.5 - 1.0; };
    const double top = corner(i, j) * (1 - tu) + corner(i + 1, j) * tu;
    const double bottom = corner(i, j + 1) * (1 - tu) + corner(i + 1, j + 1) * tu;
    return top * (1 - tv) + bottom * tv;
}

struct Rgb {
    double r, g, b;
};

constexpr Rgb kFieldPalette[] = {
    {86, 125, 60}, {112, 142, 72}, {152, 142, 92}, {124, 102, 72}, {70, 102, 56}, {172, 160, 112},
};
constexpr Rgb kHedge = {78, 88, 58};
constexpr Rgb kTrack = {158, 152, 140};

} // namespace

double groundHeightAt(const GroundArea& area, double east, double north)
{
    const AreaFrame f = frameOf(area);
    return area.meanHeight + relativeHeight(f, east - f.cx, north - f.cy);
}

GroundColour groundColourAt(const GroundArea& area, double east, double north)
{
    const AreaFrame f = frameOf(area);
    const double x = east - f.cx, y = north - f.cy;

    // Fields in a grid turned by 17 degrees, each with its own crop colour and rows.
    constexpr double kCos = 0.95630475596303544, kSin = 0.29237170472273677;
    const double u = x * kCos + y * kSin, v = -x * kSin + y * kCos;
    // Fields are at least 12 by 18 m; at size 900 they are 100 by 150 m.
    const double cellU = std::max(12.0, f.size / 9.0), cellV = std::max(18.0, f.size / 6.0);
    const double fu = std::floor(u / cellU), fv = std::floor(v / cellV);
    const auto i = static_cast<int64_t>(fu), j = static_cast<int64_t>(fv);
    const double du = u - fu * cellU, dv = v - fv * cellV;
    const double edge = std::min({du, cellU - du, dv, cellV - dv});

    Rgb c = kFieldPalette[hashCell(i, j, 1) % std::size(kFieldPalette)];
    const bool alongU = (hashCell(i, j, 2) & 1) != 0;
    const double rows = std::sin(kTwoPi * (alongU ? du : dv) / 2.5);
    double k = 1.0 + 0.06 * rows + 0.10 * valueNoise(x, y, 7.0, 3) + 0.05 * valueNoise(x, y, 1.5, 4);
    if (edge < 1.2)
        c = kHedge;
    // Every fourth field boundary across u is a farm track.
    const bool trackColumn = ((i % 4) + 4) % 4 == 0;
    // The remainder is taken twice because % keeps the sign: i = -1 gives 3, not -1. Tested after
    // the hedge, a track replaces it on this side of the boundary.
    if (trackColumn && du < 3.0)
        c = kTrack, k = 1.0 + 0.04 * valueNoise(x, y, 2.0, 5);

    // Light from the north-west over the undulation.
    const double step = 1.0;
    const double dx = (relativeHeight(f, x + step, y) - relativeHeight(f, x - step, y)) / (2 * step);
    const double dy = (relativeHeight(f, x, y + step) - relativeHeight(f, x, y - step)) / (2 * step);
    const double nz = 1.0 / std::sqrt(dx * dx + dy * dy + 1.0);
    const double lx = -0.5, ly = 0.5, lz = 0.70710678118654752;
    // (-dx, -dy, 1) * nz is the unit normal and the light vector has length 1 too, so this dot
    // product is the cosine between them.
    const double lambert = (-dx * lx - dy * ly + lz) * nz;
    // On level ground lambert equals lz and the factor is 1, so the colour is kept; gentle slopes
    // facing north-west brighten and the opposite ones darken.
    k *= 0.55 + 0.45 * lambert / lz;

    auto channel = [k](double value) {
        return static_cast<unsigned char>(std::clamp(std::lround(value * k), 0L, 255L));
    };
    return {channel(c.r), channel(c.g), channel(c.b)};
}

// These are bounds taken from the amplitude, not sampled extremes, so the ground may stay short of
// them.
void groundHeightRange(const GroundArea& area, double* low, double* high)
{
    const AreaFrame f = frameOf(area);
    *low = area.meanHeight - f.amplitude;
    *high = area.meanHeight + f.amplitude;
}

bool isValidGroundArea(const GroundArea& area, std::string* error)
{
    const double values[] = {area.minEast, area.minNorth, area.maxEast, area.maxNorth, area.meanHeight,
                             area.centreLatitude, area.centreLongitude, area.orthoMetresPerPixel};
    // Must come before the range tests further down, whose > comparisons are false for NaN and
    // would let it pass.
    for (double v : values) {
        if (!std::isfinite(v)) {
            setError(error, "the ground area holds a number that is not finite");
            return false;
        }
    }
    // The strict comparison also rejects a zero width or height, so code that divides by a side
    // gets a positive number.
    if (!(area.minEast < area.maxEast && area.minNorth < area.maxNorth)) {
        setError(error, "the ground area is empty");
        return false;
    }
    if (area.maxEast - area.minEast > kMaxSide || area.maxNorth - area.minNorth > kMaxSide) {
        setError(error, "the ground area is larger than 100 km a side");
        return false;
    }
    if (std::fabs(area.centreLatitude) > 85 || std::fabs(area.centreLongitude) > 180
        || std::fabs(area.meanHeight) > 10000 || area.orthoMetresPerPixel < 0) {
        setError(error, "the ground area's centre, height or pixel size is out of range");
        return false;
    }
    return true;
}

} // namespace corva
