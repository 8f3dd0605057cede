#pragma once
// A small flight area for the product writer tests, and little-endian reads of written bytes.

#include "ground_geodesy.h"
#include "ground_products.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>

namespace ground_test {

// About 120 m x 90 m near Beijing in WGS 84 / UTM zone 50N, coarse pixels so tests stay quick.
inline corva::GroundArea smallArea(double metresPerPixel = 0.5)
{
    corva::GroundArea area;
    area.epsg = 32650;
    corva::transverseMercatorForEpsg(area.epsg, &area.projection, &area.projectionWkt);
    area.centreLatitude = 40.0;
    area.centreLongitude = 116.4;
    double e, n;
    corva::projectTransverseMercator(area.projection, area.centreLatitude, area.centreLongitude, &e, &n);
    area.minEast = e - 60;
    area.maxEast = e + 60;
    area.minNorth = n - 45;
    area.maxNorth = n + 45;
    area.meanHeight = 48.5;
    area.orthoMetresPerPixel = metresPerPixel;
    return area;
}

inline uint16_t u16(const QByteArray& b, qsizetype at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
inline uint32_t u32(const QByteArray& b, qsizetype at)
{
    return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16;
}
inline int32_t i32(const QByteArray& b, qsizetype at) { return static_cast<int32_t>(u32(b, at)); }
inline uint64_t u64(const QByteArray& b, qsizetype at) { return u32(b, at) | static_cast<uint64_t>(u32(b, at + 4)) << 32; }
inline double f64(const QByteArray& b, qsizetype at)
{
    const uint64_t bits = u64(b, at);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}
inline float f32(const QByteArray& b, qsizetype at)
{
    const uint32_t bits = u32(b, at);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

} // namespace ground_test
