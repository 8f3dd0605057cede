#pragma once
// The studio's coordinate arithmetic: meridian arc, the inverse UTM projection on WGS-84 and
// geodetic to local east/north/up about a reference point. Pure computations, safe on any
// thread; none of them tests its input. Angles crossing these functions are degrees, except
// the meridian arc's latitude, which is radians.

#include "scene/lat_lon.h"

// Meridian arc length in metres from the equator to latitude phi (radians) on an ellipsoid of
// semi-major axis a and first eccentricity squared e2.
double meridianArc(double a, double e2, double phi);

// UTM grid metres on WGS-84 to latitude/longitude; the result is always marked valid.
scene::LatLon utmToLatLon(double easting, double northing, double centralMeridian, bool south);

// East/north/up metres of (lat, lon, h) in the tangent frame at (lat0, lon0, h0), WGS-84
// ellipsoidal heights.
void geodeticToEnu(double lat, double lon, double h, double lat0, double lon0, double h0, double* east,
                   double* north, double* up);
