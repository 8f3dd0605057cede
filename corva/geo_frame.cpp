/*
 * Converts positions between latitude and longitude, a local east/north/up frame and projected map
 * systems. The local frame goes through earth-centred coordinates, with toEcef supplying both the
 * point and the frame's origin. Map coordinates use a transverse Mercator series whose parameters
 * come from crsForEpsg, so a caller looks up the system first and passes it to geodeticToCrs or
 * crsToGeodetic. Angles are in degrees at the interface and in radians inside.
 */
#include "geo_frame.h"

#include <cmath>
#include <cstdio>

namespace corva {
namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kA = 6378137.0;
constexpr double kE2 = 0.00669437999014; // WGS-84, the value the studio's local frame uses

// n is the radius of curvature across the meridian. Only z carries the factor 1 - kE2, which is
// what flattens the ellipsoid towards the poles.
void toEcef(const Geodetic& p, double& x, double& y, double& z)
{
    const double lat = p.lat * kDeg, lon = p.lon * kDeg;
    const double s = std::sin(lat), c = std::cos(lat);
    const double n = kA / std::sqrt(1 - kE2 * s * s);
    x = (n + p.h) * c * std::cos(lon);
    y = (n + p.h) * c * std::sin(lon);
    z = (n * (1 - kE2) + p.h) * s;
}

// Distance along the meridian from the equator to phi in radians, as a series up to the sixth
// power of the eccentricity. It is negative in the south.
double meridianArc(double a, double e2, double phi)
{
    const double e4 = e2 * e2, e6 = e4 * e2;
    return a * ((1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256) * phi - (3 * e2 / 8 + 3 * e4 / 32 + 45 * e6 / 1024) * std::sin(2 * phi)
                + (15 * e4 / 256 + 45 * e6 / 1024) * std::sin(4 * phi) - (35 * e6 / 3072) * std::sin(6 * phi));
}

} // namespace

Enu geodeticToEnu(const Geodetic& p, double lat0, double lon0)
{
    double x, y, z, x0, y0, z0;
    toEcef(p, x, y, z);
    // The frame's origin lies at height 0 on the ellipsoid, so a point 120 m straight above it has
    // u = 120, whatever the terrain height.
    toEcef(Geodetic{lat0, lon0, 0}, x0, y0, z0);
    const double dx = x - x0, dy = y - y0, dz = z - z0;
    const double la = lat0 * kDeg, lo = lon0 * kDeg;
    const double sl = std::sin(la), cl = std::cos(la), so = std::sin(lo), co = std::cos(lo);
    Enu r;
    r.e = -so * dx + co * dy;
    r.n = -sl * co * dx - sl * so * dy + cl * dz;
    r.u = cl * co * dx + cl * so * dy + sl * dz;
    return r;
}

Geodetic enuToGeodetic(const Enu& p, double lat0, double lon0)
{
    double x0, y0, z0;
    toEcef(Geodetic{lat0, lon0, 0}, x0, y0, z0);
    const double la = lat0 * kDeg, lo = lon0 * kDeg;
    const double sl = std::sin(la), cl = std::cos(la), so = std::sin(lo), co = std::cos(lo);
    // The rotation of geodeticToEnu transposed, which is its inverse, added to the origin.
    const double x = x0 - so * p.e - sl * co * p.n + cl * co * p.u;
    const double y = y0 + co * p.e - sl * so * p.n + cl * so * p.u;
    const double z = z0 + cl * p.n + sl * p.u;
    // Iterative inverse: converges to well below a millimetre in a few rounds.
    const double lon = std::atan2(y, x);
    const double r = std::hypot(x, y);
    // This start value is exact for a point on the ellipsoid; the rounds below correct it for
    // height. Each takes h from the current latitude and then the latitude from that h. The
    // division by cos(lat) needs a point away from the poles.
    double lat = std::atan2(z, r * (1 - kE2)), h = 0;
    for (int i = 0; i < 8; ++i) {
        const double s = std::sin(lat);
        const double n = kA / std::sqrt(1 - kE2 * s * s);
        h = r / std::cos(lat) - n;
        lat = std::atan2(z, r * (1 - kE2 * n / (n + h)));
    }
    return Geodetic{lat / kDeg, lon / kDeg, h};
}

// A code outside the ranges below comes back with known still unset, so callers have to check that
// first.
CrsInfo crsForEpsg(int epsg)
{
    CrsInfo c;
    c.epsg = epsg;
    auto cgcs = [&c] {
        c.inverseFlattening = 298.257222101;
        c.datum = "CGCS2000";
    };
    if (epsg == 4326) {
        c.known = c.geographic = true;
    } else if (epsg == 4490) {
        c.known = c.geographic = true;
        cgcs();
    } else if ((epsg >= 32601 && epsg <= 32660) || (epsg >= 32701 && epsg <= 32760)) {
        // The last two digits are the zone in both hemispheres: 32633 is zone 33 with its central
        // meridian at 15E. Southern codes get a false northing of 10000000, which keeps northings
        // positive below the equator.
        const int zone = epsg % 100;
        c.known = true;
        c.lon0 = zone * 6.0 - 183.0;
        c.k0 = 0.9996;
        c.falseEasting = 500000;
        c.falseNorthing = epsg > 32700 ? 10000000 : 0;
    } else if (epsg >= 4491 && epsg <= 4554) {
        c.known = true;
        cgcs();
        if (epsg <= 4501) { // 6-degree zones 13-23 with the zone number in front of the easting
            const int zone = epsg - 4491 + 13;
            c.lon0 = zone * 6.0 - 3.0;
            c.falseEasting = zone * 1000000.0 + 500000;
        } else if (epsg <= 4512) { // 6-degree, central meridians 75E-135E
            c.lon0 = 75.0 + (epsg - 4502) * 6.0;
            c.falseEasting = 500000;
        } else if (epsg <= 4533) { // 3-degree zones 25-45 with the zone number in front
            // 4526 gives zone 38, central meridian 114E and a false easting of 38500000, so the
            // leading digits of an easting name the zone.
            const int zone = epsg - 4513 + 25;
            c.lon0 = zone * 3.0;
            c.falseEasting = zone * 1000000.0 + 500000;
        } else { // 3-degree, central meridians 75E-135E
            // The same meridians without the zone prefix: 4547 is also 114E, but with a false
            // easting of 500000.
            c.lon0 = 75.0 + (epsg - 4534) * 3.0;
            c.falseEasting = 500000;
        }
    }
    return c;
}

int outputEpsgFor(int epsg, double lat, double lon)
{
    const CrsInfo c = crsForEpsg(epsg);
    // A projected system is kept as it is. Geographic and unknown codes both fall through to the
    // UTM zone of the position.
    if (c.known && !c.geographic)
        return epsg;
    int zone = static_cast<int>(std::floor((lon + 180.0) / 6.0)) + 1;
    // Longitude 180 would give zone 61 and is held at 60. As an ordinary case, latitude 48 and
    // longitude 11.5 give zone 32 and so 32632; the equator counts as north.
    zone = zone < 1 ? 1 : (zone > 60 ? 60 : zone);
    return (lat < 0 ? 32700 : 32600) + zone;
}

// Returns the caller's own buffer, so the text lives as long as that does, cut to size if too
// long. 4547 reads "CGCS2000 / 3-degree Gauss-Kruger CM 114E".
const char* crsDisplayName(int epsg, char* buf, int size)
{
    const CrsInfo c = crsForEpsg(epsg);
    if (!c.known)
        std::snprintf(buf, size, "EPSG:%d", epsg);
    else if (c.geographic)
        std::snprintf(buf, size, "%s", c.datum);
    else if (epsg > 32600)
        std::snprintf(buf, size, "WGS 84 / UTM zone %d%c", epsg % 100, epsg > 32700 ? 'S' : 'N');
    else
        std::snprintf(buf, size, "CGCS2000 / %s-degree Gauss-Kruger CM %.0fE", epsg <= 4512 ? "6" : "3", c.lon0);
    return buf;
}

void geodeticToCrs(const CrsInfo& crs, double lat, double lon, double& x, double& y)
{
    // Mind the order: x is the longitude and y the latitude, while the arguments come latitude
    // first.
    if (crs.geographic) {
        x = lon;
        y = lat;
        return;
    }
    // The ellipsoid comes from crs and not from kA and kE2, so a CGCS2000 system is projected with
    // its own flattening.
    const double a = crs.a, f = 1 / crs.inverseFlattening, e2 = (2 - f) * f, ep2 = e2 / (1 - e2);
    const double phi = lat * kDeg, dl = (lon - crs.lon0) * kDeg;
    const double s = std::sin(phi), c = std::cos(phi), t = std::tan(phi);
    const double n = a / std::sqrt(1 - e2 * s * s);
    // A is the distance from the central meridian in radians, scaled by cos(phi). The series stops
    // at its sixth power, so it is accurate only near that meridian.
    const double T = t * t, C = ep2 * c * c, A = dl * c;
    const double m = meridianArc(a, e2, phi);
    x = crs.falseEasting
        + crs.k0 * n * (A + (1 - T + C) * A * A * A / 6 + (5 - 18 * T + T * T + 72 * C - 58 * ep2) * std::pow(A, 5) / 120);
    y = crs.falseNorthing
        + crs.k0 * (m + n * t * (A * A / 2 + (5 - T + 9 * C + 4 * C * C) * std::pow(A, 4) / 24
                                 + (61 - 58 * T + T * T + 600 * C - 330 * ep2) * std::pow(A, 6) / 720));
}

void crsToGeodetic(const CrsInfo& crs, double x, double y, double& lat, double& lon)
{
    if (crs.geographic) {
        lon = x;
        lat = y;
        return;
    }
    const double a = crs.a, f = 1 / crs.inverseFlattening, e2 = (2 - f) * f, ep2 = e2 / (1 - e2);
    const double e1 = (1 - std::sqrt(1 - e2)) / (1 + std::sqrt(1 - e2));
    // With offset and scale undone, m is the arc length from the equator. mu and the series after
    // it turn that into phi1, the latitude on the central meridian with this arc length, reversing
    // meridianArc.
    const double m = (y - crs.falseNorthing) / crs.k0;
    const double mu = m / (a * (1 - e2 / 4 - 3 * e2 * e2 / 64 - 5 * e2 * e2 * e2 / 256));
    const double phi1 = mu + (3 * e1 / 2 - 27 * std::pow(e1, 3) / 32) * std::sin(2 * mu)
                        + (21 * e1 * e1 / 16 - 55 * std::pow(e1, 4) / 32) * std::sin(4 * mu)
                        + (151 * std::pow(e1, 3) / 96) * std::sin(6 * mu) + (1097 * std::pow(e1, 4) / 512) * std::sin(8 * mu);
    const double s = std::sin(phi1), c = std::cos(phi1), t = std::tan(phi1);
    const double T1 = t * t, C1 = ep2 * c * c, w = 1 - e2 * s * s;
    const double N1 = a / std::sqrt(w), R1 = a * (1 - e2) / std::pow(w, 1.5);
    // The easting offset as a fraction of the radius at phi1. On the central meridian D is 0, and
    // the result is just phi1 and lon0; the terms below correct for points beside it.
    const double D = (x - crs.falseEasting) / (crs.k0 * N1);
    lat = (phi1 - (N1 * t / R1) * (D * D / 2 - (5 + 3 * T1 + 10 * C1 - 4 * C1 * C1 - 9 * ep2) * std::pow(D, 4) / 24
                                  + (61 + 90 * T1 + 298 * C1 + 45 * T1 * T1 - 252 * ep2 - 3 * C1 * C1) * std::pow(D, 6) / 720))
          / kDeg;
    lon = crs.lon0
          + (D - (1 + 2 * T1 + C1) * D * D * D / 6 + (5 - 2 * C1 + 28 * T1 - 3 * C1 * C1 + 8 * ep2 + 24 * T1 * T1) * std::pow(D, 5) / 120)
                / c / kDeg;
}

} // namespace corva
