// The Transverse Mercator inverse of TmParams lives here too: it and the UTM inverse are one
// series on different figures.
#include "scene/geodesy.h"

#include "scene/tm_params.h"

#include <cmath>

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

// The WGS-84 figures of the UTM inverse, written out once so the result does not depend on how
// a compiler folds them.
constexpr double kWgsA = 6378137;
constexpr double kUtmE2 = 0.0066943799901413165;
constexpr double kUtmOneMinusE2 = 0.9933056200098587;
constexpr double kUtmEp2 = 0.006739496742276434;
constexpr double kUtmAOneMinusE2 = 6335439.3272928195;
constexpr double kUtmMuDivisor = 6367449.145960817;
constexpr double kUtm9Ep2 = 0.060655470680487905;
constexpr double kUtm252Ep2 = 1.6983531790536615;
constexpr double kUtm8Ep2 = 0.05391597393821147;
constexpr double kUtmScale = 0.9996;
constexpr double kUtmFalseEasting = 500000;
constexpr double kUtmSouthFalseNorthing = 10000000;

// The local frame uses e² rounded to 14 decimals, as it always has.
constexpr double kEnuE2 = 0.00669437999014;
constexpr double kEnuOneMinusE2 = 0.99330562000986;

// Footpoint latitude from the rectifying latitude mu.
double footpointLatitude(double mu, double e1)
{
    const double e1_2 = e1 * e1;
    const double e1_3 = e1_2 * e1;
    const double e1_4 = e1_3 * e1;
    return mu + (3 * e1 / 2 - 27 * e1_3 / 32) * std::sin(2 * mu) + (21 * e1_2 / 16 - 55 * e1_4 / 32) * std::sin(4 * mu)
        + (151 * e1_3 / 96) * std::sin(6 * mu) + (1097 * e1_4 / 512) * std::sin(8 * mu);
}

} // namespace

double meridianArc(double a, double e2, double phi)
{
    const double e4 = e2 * e2;
    const double e6 = e4 * e2;
    return a
        * ((1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256) * phi - (3 * e2 / 8 + 3 * e4 / 32 + 45 * e6 / 1024) * std::sin(2 * phi)
           + (15 * e4 / 256 + 45 * e6 / 1024) * std::sin(4 * phi) - (35 * e6 / 3072) * std::sin(6 * phi));
}

namespace {

// The figures of one ellipsoid and scale that the inverse series uses, worked out beforehand:
// from the database's parameters for TmParams, written out for the fixed UTM inverse.
struct TmFigures {
    double a;            // semi-major axis
    double e2;           // first eccentricity squared
    double oneMinusE2;   // 1 - e2, under the root of e1
    double ep2;          // second eccentricity squared
    double aOneMinusE2;  // a (1 - e2), the numerator of R1
    double muDivisor;    // a (1 - e2/4 - 3e4/64 - 5e6/256)
    double ep2Times9;
    double ep2Times252;
    double ep2Times8;
    double k0;
};

struct TmInverse {
    double latRad;
    double lonOffsetRad; // from the central meridian
};

// The inverse series on grid offsets from the false origin: x east of it, m the meridian arc
// from the equator to the footpoint, in metres.
TmInverse inverseSeries(const TmFigures& f, double x, double mu)
{
    const double root = std::sqrt(f.oneMinusE2);
    const double e1 = (1 - root) / (1 + root);
    const double phi1 = footpointLatitude(mu, e1);

    const double s = std::sin(phi1);
    const double c = std::cos(phi1);
    const double t = std::tan(phi1);
    const double t1 = t * t;
    const double c1 = f.ep2 * c * c;
    const double w = 1 - f.e2 * s * s;
    const double n1 = f.a / std::sqrt(w);
    const double r1 = f.aOneMinusE2 / std::pow(w, 1.5);
    const double d = x / (n1 * f.k0);
    const double d2 = d * d;
    const double d3 = d2 * d;
    const double d4 = d3 * d;
    const double d5 = d4 * d;
    const double d6 = d5 * d;

    TmInverse out;
    out.latRad = phi1
        - (n1 * t / r1)
            * (d2 / 2 - (5 + 3 * t1 + 10 * c1 - 4 * c1 * c1 - f.ep2Times9) * d4 / 24
               + (61 + 90 * t1 + 298 * c1 + 45 * t1 * t1 - f.ep2Times252 - 3 * c1 * c1) * d6 / 720);
    out.lonOffsetRad =
        (d - (1 + 2 * t1 + c1) * d3 / 6 + (5 - 2 * c1 + 28 * t1 - 3 * c1 * c1 + f.ep2Times8 + 24 * t1 * t1) * d5 / 120) / c;
    return out;
}

constexpr TmFigures kUtmFigures{kWgsA,     kUtmE2,     kUtmOneMinusE2, kUtmEp2,   kUtmAOneMinusE2,
                                kUtmMuDivisor, kUtm9Ep2, kUtm252Ep2,     kUtm8Ep2, kUtmScale};

} // namespace

void TmParams::inverse(double easting, double northing, double* lat, double* lon) const
{
    const double a = semiMajorAxis;
    const double f = 1 / inverseFlattening;
    const double e2 = (2 - f) * f;
    const double ep2 = e2 / (1 - e2);
    const double e4 = e2 * e2;
    const double e6 = e4 * e2;
    const TmFigures figures{a, e2, 1 - e2, ep2, a * (1 - e2), a * (1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256),
                            9 * ep2, 252 * ep2, 8 * ep2, k0};

    // Grid coordinates arrive in the system's own unit; the series works in metres.
    const double x = easting * metresPerUnit - falseEasting;
    const double y = northing * metresPerUnit - falseNorthing;
    const double m = meridianArc(a, e2, lat0 * kDegToRad) + y / k0;
    const TmInverse r = inverseSeries(figures, x, m / figures.muDivisor);
    *lat = r.latRad * kRadToDeg;
    *lon = lon0 + r.lonOffsetRad * kRadToDeg;
}

scene::LatLon utmToLatLon(double easting, double northing, double centralMeridian, bool south)
{
    const double x = easting - kUtmFalseEasting;
    const double y = south ? northing - kUtmSouthFalseNorthing : northing;
    const TmInverse r = inverseSeries(kUtmFigures, x, y / kUtmScale / kUtmMuDivisor);

    scene::LatLon out;
    out.lat = r.latRad * kRadToDeg;
    out.lon = (r.lonOffsetRad + centralMeridian * kDegToRad) * kRadToDeg;
    out.valid = true;
    return out;
}

void geodeticToEnu(double lat, double lon, double h, double lat0, double lon0, double h0, double* east,
                   double* north, double* up)
{
    const double phi = lat * kDegToRad;
    const double lam = lon * kDegToRad;
    const double phi0 = lat0 * kDegToRad;
    const double lam0 = lon0 * kDegToRad;

    const double sinPhi = std::sin(phi);
    const double sinPhi0 = std::sin(phi0);
    const double n = kWgsA / std::sqrt(1 - kEnuE2 * sinPhi * sinPhi);
    const double n0 = kWgsA / std::sqrt(1 - kEnuE2 * sinPhi0 * sinPhi0);

    const double x = (n + h) * std::cos(phi) * std::cos(lam);
    const double y = (n + h) * std::cos(phi) * std::sin(lam);
    const double z = (n * kEnuOneMinusE2 + h) * sinPhi;
    const double x0 = (n0 + h0) * std::cos(phi0) * std::cos(lam0);
    const double y0 = (n0 + h0) * std::cos(phi0) * std::sin(lam0);
    const double z0 = (n0 * kEnuOneMinusE2 + h0) * sinPhi0;

    const double dx = x - x0;
    const double dy = y - y0;
    const double dz = z - z0;

    *east = -std::sin(lam0) * dx + std::cos(lam0) * dy;
    *north = -sinPhi0 * std::cos(lam0) * dx - sinPhi0 * std::sin(lam0) * dy + std::cos(phi0) * dz;
    *up = std::cos(phi0) * std::cos(lam0) * dx + std::cos(phi0) * std::sin(lam0) * dy + sinPhi0 * dz;
}
