#pragma once
// The parameters of a Transverse Mercator projection, as read from the CRS database, and the
// inverse projection on them. The defaults are WGS-84 with unit scale. Angles in degrees; the
// false origin and the ellipsoid in metres; grid coordinates in the CRS's own length unit
// (metres, feet, US survey feet), which `metresPerUnit` gives.

struct TmParams {
    double lat0 = 0;
    double lon0 = 0;
    double k0 = 1;
    double falseEasting = 0;   // metres
    double falseNorthing = 0;  // metres
    double semiMajorAxis = 6378137;
    double inverseFlattening = 298.257223563;
    double metresPerUnit = 1;  // length of one unit of the CRS's eastings and northings
    bool ok = false; // the parameters were read in full from the database

    // Grid coordinates in the CRS's own unit to latitude/longitude in degrees. Does not look at
    // ok and tests nothing: a zero inverse flattening or a footpoint at a pole gives non-finite
    // results, which callers test for.
    void inverse(double easting, double northing, double* lat, double* lon) const;
};
