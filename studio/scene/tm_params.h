#pragma once
// The parameters of a Transverse Mercator projection, as read from the CRS database, and the
// inverse projection on them. The defaults are WGS-84 with unit scale. Distances in metres,
// angles in degrees.

struct TmParams {
    double lat0 = 0;
    double lon0 = 0;
    double k0 = 1;
    double falseEasting = 0;
    double falseNorthing = 0;
    double semiMajorAxis = 6378137;
    double inverseFlattening = 298.257223563;
    bool ok = false; // the parameters were read in full from the database

    // Grid metres to latitude/longitude in degrees. Does not look at ok and tests nothing: a
    // zero inverse flattening or a footpoint at a pole gives non-finite results, which callers
    // test for.
    void inverse(double easting, double northing, double* lat, double* lon) const;
};
