#pragma once
// Coordinate arithmetic behind the ground products: Transverse Mercator both ways, WGS-84
// earth-centred coordinates and the local east-north-up frame, and the output CRSs the
// stand-in knows by EPSG code (WGS-84 UTM, CGCS2000 Gauss-Krüger 3° and 6° zones).

#include "ground_products.h"

#include <array>
#include <string>

namespace corva {

struct LatLon {
    double lat = 0; // degrees
    double lon = 0;
};

// Latitude/longitude (degrees) to east/north on the projection (series to the sixth order of
// the longitude difference; sub-millimetre within a zone).
void projectTransverseMercator(const TransverseMercator& tm, double lat, double lon, double* east,
                               double* north);
LatLon inverseTransverseMercator(const TransverseMercator& tm, double east, double north);

// The area's east/north to latitude/longitude and back, through its projection or, without
// one, through the plane tangent at its centre.
LatLon groundToLatLon(const GroundArea& area, double east, double north);
void latLonToGround(const GroundArea& area, double lat, double lon, double* east, double* north);

// WGS-84 geodetic (degrees, ellipsoidal height in metres) to earth-centred metres.
std::array<double, 3> geodeticToEcef(double lat, double lon, double height);
// Earth-centred to east/north/up about the reference point (lat0, lon0, h0).
std::array<double, 3> ecefToEnu(const std::array<double, 3>& ecef, double lat0, double lon0, double h0);
// The column-major 4x4 matrix that carries that east/north/up frame into earth-centred
// coordinates (a 3D Tiles "transform").
std::array<double, 16> enuToEcefTransform(double lat0, double lon0, double h0);

// The area's point (east, north, height) in the 3D Tiles frame: east/north/up about
// (centreLatitude, centreLongitude, 0).
std::array<double, 3> groundToLocalEnu(const GroundArea& area, double east, double north, double height);

// Projection and projection text of an output CRS this library knows; false for any other
// code (the caller then leaves the projection invalid and writes its own text, if any).
bool transverseMercatorForEpsg(int epsg, TransverseMercator* tm, std::string* wkt);

} // namespace corva
