#pragma once
// Coordinates the stand-in works in: WGS-84 geodetic positions, the block's local
// east-north-up frame (origin at ellipsoidal height 0, the frame the triangulation results are
// in), and the projected systems the output may be asked for.

namespace corva {

struct Geodetic {
    double lat = 0; // degrees
    double lon = 0; // degrees
    double h = 0;   // ellipsoidal metres
};

struct Enu {
    double e = 0, n = 0, u = 0;
};

Enu geodeticToEnu(const Geodetic& p, double lat0, double lon0);
Geodetic enuToGeodetic(const Enu& p, double lat0, double lon0);

// A coordinate system by EPSG code, as far as the stand-in knows them: WGS 84 and CGCS2000
// geographic (4326, 4490), WGS 84 / UTM (32601-32660, 32701-32760) and the CGCS2000
// Gauss-Kruger zones (4491-4554). `known` is false for any other code.
struct CrsInfo {
    int epsg = 0;
    bool known = false;
    bool geographic = false;
    double lon0 = 0, k0 = 1, falseEasting = 0, falseNorthing = 0;
    double a = 6378137.0, inverseFlattening = 298.257223563;
    const char* datum = "WGS 84";
};

CrsInfo crsForEpsg(int epsg);
// The system products are written in: the code itself when it is projected and known; for a
// geographic or unknown code the WGS 84 UTM zone of the given position.
int outputEpsgFor(int epsg, double lat, double lon);
// A readable name, such as "WGS 84 / UTM zone 50N" or "CGCS2000 / 3-degree Gauss-Kruger CM 114E".
const char* crsDisplayName(int epsg, char* buf, int size);

// Transverse Mercator, both ways (series of the USGS manual). For a geographic system
// x is the longitude and y the latitude.
void geodeticToCrs(const CrsInfo& crs, double lat, double lon, double& x, double& y);
void crsToGeodetic(const CrsInfo& crs, double x, double y, double& lat, double& lon);

} // namespace corva
