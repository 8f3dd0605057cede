/*
 * Converts positions between latitude/longitude, projected metres, earth-centred coordinates and a
 * local east-north-up frame. An EPSG code is turned into projection parameters and matching
 * projection text, and those parameters drive the forward and inverse Transverse Mercator series.
 * A ground point bound for the 3D Tiles frame goes from projected metres to latitude/longitude, on
 * to earth-centred metres, and is then rotated about the area's centre. Public functions take and
 * give degrees, while the arc and radius helpers expect radians.
 */
#include "ground_geodesy.h"

#include "product_files.h"

#include <cmath>
#include <cstdio>

namespace corva {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;
constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84InvF = 298.257223563;
constexpr double kGrs80InvF = 298.257222101;

// Uses e2 = f(2 - f): 298.257223563 gives f of about 0.0033528 and a result of about 0.0066944.
// The argument must not be zero.
double eccentricitySquared(double inverseFlattening)
{
    const double f = 1.0 / inverseFlattening;
    return (2.0 - f) * f;
}

// Distance from the equator to phi (radians), as a series cut off after the e2 cubed terms. It is
// odd in phi, so southern latitudes give negative lengths. At 90 degrees the sine terms vanish and
// the first term alone gives about 10,002 km.
double meridianArc(double a, double e2, double phi)
{
    const double e4 = e2 * e2;
    const double e6 = e4 * e2;
    return a * ((1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256) * phi
                - (3 * e2 / 8 + 3 * e4 / 32 + 45 * e6 / 1024) * std::sin(2 * phi)
                + (15 * e4 / 256 + 45 * e6 / 1024) * std::sin(4 * phi)
                - (35 * e6 / 3072) * std::sin(6 * phi));
}

// Radii of curvature of WGS-84 at a latitude: along the meridian and across it.
void curvatureRadii(double latRad, double* meridional, double* prime)
{
    const double e2 = eccentricitySquared(kWgs84InvF);
    const double s = std::sin(latRad);
    // w never drops below 1 - e2, so neither radius divides by zero, even at a pole.
    const double w = 1 - e2 * s * s;
    *prime = kWgs84A / std::sqrt(w);
    *meridional = kWgs84A * (1 - e2) / (w * std::sqrt(w));
}

// The ellipsoid is not printed from tm but arrives inside geogcs, so the caller must pass a pair
// that belongs together.
std::string tmWkt(const std::string& name, const std::string& geogcs, const TransverseMercator& tm, int epsg)
{
    return "PROJCS[\"" + name + "\"," + geogcs + ",PROJECTION[\"Transverse_Mercator\"],"
           + "PARAMETER[\"latitude_of_origin\"," + formatNumber(tm.lat0) + "],"
           + "PARAMETER[\"central_meridian\"," + formatNumber(tm.lon0) + "],"
           + "PARAMETER[\"scale_factor\"," + formatNumber(tm.k0) + "],"
           + "PARAMETER[\"false_easting\"," + formatNumber(tm.falseEasting) + "],"
           + "PARAMETER[\"false_northing\"," + formatNumber(tm.falseNorthing) + "],"
           + "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],"
           + "AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH],"
           + "AUTHORITY[\"EPSG\",\"" + std::to_string(epsg) + "\"]]";
}

const char* kWgs84Geogcs =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
    "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0],"
    "UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4326\"]]";
const char* kCgcs2000Geogcs =
    "GEOGCS[\"China Geodetic Coordinate System 2000\",DATUM[\"China_2000\",SPHEROID[\"CGCS2000\","
    "6378137,298.257222101,AUTHORITY[\"EPSG\",\"1024\"]],AUTHORITY[\"EPSG\",\"1043\"]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4490\"]]";

} // namespace

// Both series run on aa, the longitude difference in radians times the cosine of the latitude: odd
// powers build the easting, even powers the northing. On the central meridian aa is 0, so east is
// exactly the false easting.
void projectTransverseMercator(const TransverseMercator& tm, double lat, double lon, double* east, double* north)
{
    const double a = tm.semiMajorAxis;
    const double e2 = eccentricitySquared(tm.inverseFlattening);
    const double ep2 = e2 / (1 - e2);
    const double phi = lat * kDegToRad;
    const double s = std::sin(phi), c = std::cos(phi), t = std::tan(phi);
    const double n = a / std::sqrt(1 - e2 * s * s);
    const double tt = t * t;
    const double cc = ep2 * c * c;
    // The longitude difference wrapped into -180..180 so a zone near the antimeridian works.
    double dLon = lon - tm.lon0;
    // With lon0 = -177 and lon = 179 the difference is 356; floor(536 / 360) is 1, which leaves -4
    // degrees.
    dLon -= 360.0 * std::floor((dLon + 180.0) / 360.0);
    const double aa = dLon * kDegToRad * c;
    const double m = meridianArc(a, e2, phi);
    const double m0 = meridianArc(a, e2, tm.lat0 * kDegToRad);
    const double a2 = aa * aa, a3 = a2 * aa, a4 = a3 * aa, a5 = a4 * aa, a6 = a5 * aa;
    *east = tm.falseEasting
            + tm.k0 * n * (aa + (1 - tt + cc) * a3 / 6 + (5 - 18 * tt + tt * tt + 72 * cc - 58 * ep2) * a5 / 120);
    *north = tm.falseNorthing
             + tm.k0 * (m - m0 + n * t * (a2 / 2 + (5 - tt + 9 * cc + 4 * cc * cc) * a4 / 24
                                          + (61 - 58 * tt + tt * tt + 600 * cc - 330 * ep2) * a6 / 720));
}

// Works back in two stages: first phi1, the latitude on the central meridian with the same
// northing, then corrections in powers of d, the easting offset over scale and radius. The radii
// are taken at phi1, not at the final latitude.
LatLon inverseTransverseMercator(const TransverseMercator& tm, double east, double north)
{
    const double a = tm.semiMajorAxis;
    const double e2 = eccentricitySquared(tm.inverseFlattening);
    const double ep2 = e2 / (1 - e2);
    const double e1 = (1 - std::sqrt(1 - e2)) / (1 + std::sqrt(1 - e2));
    const double m = meridianArc(a, e2, tm.lat0 * kDegToRad) + (north - tm.falseNorthing) / tm.k0;
    // The divisor is the first coefficient of meridianArc and has to stay in step with it. The e1
    // series below then turns mu into phi1.
    const double mu = m / (a * (1 - e2 / 4 - 3 * e2 * e2 / 64 - 5 * e2 * e2 * e2 / 256));
    const double phi1 = mu + (3 * e1 / 2 - 27 * std::pow(e1, 3) / 32) * std::sin(2 * mu)
                        + (21 * e1 * e1 / 16 - 55 * std::pow(e1, 4) / 32) * std::sin(4 * mu)
                        + (151 * std::pow(e1, 3) / 96) * std::sin(6 * mu)
                        + (1097 * std::pow(e1, 4) / 512) * std::sin(8 * mu);
    const double s = std::sin(phi1), c = std::cos(phi1), t = std::tan(phi1);
    const double t1 = t * t;
    const double c1 = ep2 * c * c;
    const double w = 1 - e2 * s * s;
    const double n1 = a / std::sqrt(w);
    const double r1 = a * (1 - e2) / std::pow(w, 1.5);
    const double d = (east - tm.falseEasting) / (tm.k0 * n1);
    const double d2 = d * d, d3 = d2 * d, d4 = d3 * d, d5 = d4 * d, d6 = d5 * d;
    const double lat = phi1 - (n1 * t / r1)
                                  * (d2 / 2 - (5 + 3 * t1 + 10 * c1 - 4 * c1 * c1 - 9 * ep2) * d4 / 24
                                     + (61 + 90 * t1 + 298 * c1 + 45 * t1 * t1 - 252 * ep2 - 3 * c1 * c1) * d6 / 720);
    const double lon = (d - (1 + 2 * t1 + c1) * d3 / 6
                        + (5 - 2 * c1 + 28 * t1 - 3 * c1 * c1 + 8 * ep2 + 24 * t1 * t1) * d5 / 120)
                       / c;
    return {lat * kRadToDeg, tm.lon0 + lon * kRadToDeg};
}

LatLon groundToLatLon(const GroundArea& area, double east, double north)
{
    if (area.projection.valid)
        return inverseTransverseMercator(area.projection, east, north);
    // Without a projection, offsets from the middle of the extent are divided by the curvature
    // radii at the centre; the cosine shrinks the east radius to that of the parallel. The centre
    // latitude and longitude must therefore describe the middle of the extent.
    const double cx = (area.minEast + area.maxEast) / 2, cy = (area.minNorth + area.maxNorth) / 2;
    double rm, rn;
    curvatureRadii(area.centreLatitude * kDegToRad, &rm, &rn);
    return {area.centreLatitude + (north - cy) / rm * kRadToDeg,
            area.centreLongitude + (east - cx) / (rn * std::cos(area.centreLatitude * kDegToRad)) * kRadToDeg};
}

void latLonToGround(const GroundArea& area, double lat, double lon, double* east, double* north)
{
    if (area.projection.valid) {
        projectTransverseMercator(area.projection, lat, lon, east, north);
        return;
    }
    // Same centre and radii as in groundToLatLon, so the two undo each other up to rounding.
    const double cx = (area.minEast + area.maxEast) / 2, cy = (area.minNorth + area.maxNorth) / 2;
    double rm, rn;
    curvatureRadii(area.centreLatitude * kDegToRad, &rm, &rn);
    *north = cy + (lat - area.centreLatitude) * kDegToRad * rm;
    *east = cx + (lon - area.centreLongitude) * kDegToRad * rn * std::cos(area.centreLatitude * kDegToRad);
}

std::array<double, 3> geodeticToEcef(double lat, double lon, double height)
{
    const double e2 = eccentricitySquared(kWgs84InvF);
    const double phi = lat * kDegToRad, lambda = lon * kDegToRad;
    // Length of the surface normal down to the polar axis. It meets the axis away from the earth's
    // centre, hence the factor 1 - e2 on z alone.
    const double n = kWgs84A / std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
    return {(n + height) * std::cos(phi) * std::cos(lambda), (n + height) * std::cos(phi) * std::sin(lambda),
            (n * (1 - e2) + height) * std::sin(phi)};
}

// Projects the offset from the reference point onto the east, north and up unit vectors. With lat0
// and lon0 both 0 this reduces to (dy, dz, dx), so a step outward along x comes out as up.
std::array<double, 3> ecefToEnu(const std::array<double, 3>& p, double lat0, double lon0, double h0)
{
    const auto o = geodeticToEcef(lat0, lon0, h0);
    const double dx = p[0] - o[0], dy = p[1] - o[1], dz = p[2] - o[2];
    const double sp = std::sin(lat0 * kDegToRad), cp = std::cos(lat0 * kDegToRad);
    const double sl = std::sin(lon0 * kDegToRad), cl = std::cos(lon0 * kDegToRad);
    return {-sl * dx + cl * dy, -sp * cl * dx - sp * sl * dy + cp * dz, cp * cl * dx + cp * sl * dy + sp * dz};
}

// The rotation is the transpose of the one in ecefToEnu, so a sign or axis changed in one must
// change in the other.
std::array<double, 16> enuToEcefTransform(double lat0, double lon0, double h0)
{
    const auto o = geodeticToEcef(lat0, lon0, h0);
    const double sp = std::sin(lat0 * kDegToRad), cp = std::cos(lat0 * kDegToRad);
    const double sl = std::sin(lon0 * kDegToRad), cl = std::cos(lon0 * kDegToRad);
    // Columns: the east, north and up unit vectors in earth-centred axes, then the origin.
    return {-sl,      cl,       0,  0,  //
            -sp * cl, -sp * sl, cp, 0,  //
            cp * cl,  cp * sl,  sp, 0,  //
            o[0],     o[1],     o[2], 1};
}

// Passing through earth-centred coordinates keeps the curvature: a point 1 km from the centre at
// height 0 gets an up value of about -0.08 m, so the third component is not the height.
std::array<double, 3> groundToLocalEnu(const GroundArea& area, double east, double north, double height)
{
    const LatLon ll = groundToLatLon(area, east, north);
    return ecefToEnu(geodeticToEcef(ll.lat, ll.lon, height), area.centreLatitude, area.centreLongitude, 0);
}

bool transverseMercatorForEpsg(int epsg, TransverseMercator* tm, std::string* wkt)
{
    TransverseMercator p;
    p.valid = true;
    std::string name;
    const char* geogcs = kCgcs2000Geogcs;
    char buffer[96];
    if ((epsg >= 32601 && epsg <= 32660) || (epsg >= 32701 && epsg <= 32760)) {
        const bool south = epsg > 32700;
        // The last two digits are the zone: 32650 gives zone 50 and a central meridian of -183 +
        // 300 = 117.
        const int zone = epsg % 100;
        p.lon0 = -183.0 + 6.0 * zone;
        p.falseNorthing = south ? 10000000 : 0;
        p.inverseFlattening = kWgs84InvF;
        std::snprintf(buffer, sizeof buffer, "WGS 84 / UTM zone %d%c", zone, south ? 'S' : 'N');
        geogcs = kWgs84Geogcs;
    } else if (epsg >= 4491 && epsg <= 4501) { // 6° zones 13..23, zone number before the easting
        // 4491 gives zone 13, central meridian 75 and false easting 13500000, so an easting's
        // leading digits name its zone.
        const int zone = 13 + (epsg - 4491);
        p.lon0 = 6.0 * zone - 3.0;
        p.k0 = 1;
        p.falseEasting = zone * 1000000.0 + 500000.0;
        std::snprintf(buffer, sizeof buffer, "CGCS2000 / Gauss-Kruger zone %d", zone);
    } else if (epsg >= 4502 && epsg <= 4512) { // 6° zones by central meridian
        p.lon0 = 75.0 + 6.0 * (epsg - 4502);
        p.k0 = 1;
        std::snprintf(buffer, sizeof buffer, "CGCS2000 / Gauss-Kruger CM %dE", static_cast<int>(p.lon0));
    } else if (epsg >= 4513 && epsg <= 4533) { // 3° zones 25..45, zone number before the easting
        const int zone = 25 + (epsg - 4513);
        p.lon0 = 3.0 * zone;
        p.k0 = 1;
        p.falseEasting = zone * 1000000.0 + 500000.0;
        std::snprintf(buffer, sizeof buffer, "CGCS2000 / 3-degree Gauss-Kruger zone %d", zone);
    } else if (epsg >= 4534 && epsg <= 4554) { // 3° zones by central meridian
        // 4547 gives 75 + 3 * 13 = 114; the meridian is a whole number, so the cast in the name
        // loses nothing.
        p.lon0 = 75.0 + 3.0 * (epsg - 4534);
        p.k0 = 1;
        std::snprintf(buffer, sizeof buffer, "CGCS2000 / 3-degree Gauss-Kruger CM %dE", static_cast<int>(p.lon0));
    } else {
        return false;
    }
    // Compares pointers, not text, which works because geogcs is copied from one of the two
    // constants. It must come before p is copied out.
    if (geogcs == kCgcs2000Geogcs)
        p.inverseFlattening = kGrs80InvF;
    name = buffer;
    if (tm)
        *tm = p;
    if (wkt)
        *wkt = tmWkt(name, geogcs, p, epsg);
    return true;
}

} // namespace corva
