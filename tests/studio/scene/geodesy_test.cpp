/*
 * Checks the geodesy functions with fixed numbers and against each other, needing neither a
 * database nor an outside program. The meridian arc and the UTM inverse are held to known values.
 * The general transverse Mercator inverse is then tied to its own origin, to the UTM inverse on
 * equal parameters, and to itself in another unit. TmParams is filled in by hand, so fields a test
 * does not set stay at their defaults. The last test covers offsets in the local east, north and
 * up frame.
 */
#include "scene/geodesy.h"
#include "scene/tm_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

TEST(MeridianArc, MatchesTheKnownArcAtFortyFiveDegrees)
{
    // The arguments are the semi-major axis and the squared eccentricity of WGS 84, then the
    // latitude in radians. The arc from the equator to 45° is checked to half a millimetre.
    EXPECT_NEAR(meridianArc(6378137, 0.0066943799901413165, std::numbers::pi / 4), 4984944.378, 0.0005);
    EXPECT_DOUBLE_EQ(meridianArc(6378137, 0.0066943799901413165, 0), 0);
    // Symmetric about the equator.
    EXPECT_DOUBLE_EQ(meridianArc(6378137, 0.0066943799901413165, -0.7), -meridianArc(6378137, 0.0066943799901413165, 0.7));
}

TEST(UtmToLatLon, KnownPointsInBothHemispheres)
{
    // Easting 600000 lies 100 km east of the meridian, as 500000 is the false easting. In the
    // south 10000000 is the false northing, so 6000000 means 4000 km south of the equator and
    // gives the northern case's latitude with its sign turned.
    struct Case {
        double easting, northing, meridian;
        bool south;
        double lat, lon;
    } cases[] = {
        {500000, 0, 117, false, 0, 117},
        {600000, 4000000, 117, false, 36.139560, 118.111478},
        {600000, 6000000, 117, true, -36.139560, 118.111478},
        {400000, 4000000, 117, false, 36.139560, 115.888522}, // mirror image west of the meridian
        {500000, 10000000, -75, true, 0, -75},
    };
    for (const Case& c : cases) {
        const scene::LatLon p = utmToLatLon(c.easting, c.northing, c.meridian, c.south);
        EXPECT_TRUE(p.valid);
        // 5e-7 degrees is half a unit in the sixth decimal, the precision of the expected values,
        // or about 6 cm on the ground.
        EXPECT_NEAR(p.lat, c.lat, 5e-7) << c.easting << " " << c.northing;
        EXPECT_NEAR(p.lon, c.lon, 5e-7) << c.easting << " " << c.northing;
    }
}

TEST(TmInverse, FalseOriginMapsToNaturalOrigin)
{
    struct Case {
        double lat0, lon0, k0, fe, fn;
    } cases[] = {
        {0, 114, 1, 500000, 0},
        {0, 117, 0.9996, 500000, 10000000},
        {30, -3, 0.9999, 400000, -100000}, // an origin off the equator goes through the meridian arc both ways
        {49, -2, 0.9996012717, 400000, -100000},
    };
    for (const Case& c : cases) {
        TmParams tm;
        tm.lat0 = c.lat0;
        tm.lon0 = c.lon0;
        tm.k0 = c.k0;
        tm.falseEasting = c.fe;
        tm.falseNorthing = c.fn;
        // 99 matches none of the expected values, so an output that is never written fails.
        double lat = 99, lon = 99;
        tm.inverse(c.fe, c.fn, &lat, &lon);
        // Latitude gets 1e-8 degrees, about a millimetre; longitude can be far tighter because the
        // easting offset from the meridian is zero.
        EXPECT_NEAR(lat, c.lat0, 1e-8) << c.lat0;
        EXPECT_NEAR(lon, c.lon0, 1e-12) << c.lon0;
    }
}

TEST(TmInverse, AgreesWithTheUtmInverseOnUtmParameters)
{
    // The ellipsoid and lat0 are not set here, so the defaults of TmParams have to agree with what
    // utmToLatLon uses.
    TmParams tm;
    tm.lon0 = 117;
    tm.k0 = 0.9996;
    tm.falseEasting = 500000;
    tm.falseNorthing = 10000000;
    for (double e : {200000.0, 480000.0, 710000.0}) {
        for (double n : {1000000.0, 6000000.0, 9900000.0}) {
            double lat = 0, lon = 0;
            tm.inverse(e, n, &lat, &lon);
            const scene::LatLon p = utmToLatLon(e, n, 117, true);
            EXPECT_NEAR(lat, p.lat, 1e-9) << e << " " << n;
            EXPECT_NEAR(lon, p.lon, 1e-9) << e << " " << n;
        }
    }
}

TEST(TmInverse, TakesCoordinatesInTheSystemsOwnUnit)
{
    TmParams metres;
    metres.lat0 = 24.333333333333;
    metres.lon0 = -81;
    metres.k0 = 0.999941177;
    // False offsets are held in metres even when coordinates come in feet: 656166.667 survey feet
    // are 200000 m. The copy below therefore differs in metresPerUnit alone.
    metres.falseEasting = 656166.667 * 1200.0 / 3937.0;
    TmParams feet = metres;
    feet.metresPerUnit = 1200.0 / 3937.0; // US survey foot
    for (double eFeet : {300000.0, 656166.667, 900000.0}) {
        for (double nFeet : {-50000.0, 400000.0}) {
            // The two pairs start from different values, so a call that writes nothing cannot pass
            // as agreement.
            double latM = 0, lonM = 0, latF = 1, lonF = 1;
            metres.inverse(eFeet * feet.metresPerUnit, nFeet * feet.metresPerUnit, &latM, &lonM);
            feet.inverse(eFeet, nFeet, &latF, &lonF);
            EXPECT_NEAR(latF, latM, 1e-12) << eFeet << " " << nFeet;
            EXPECT_NEAR(lonF, lonM, 1e-12) << eFeet << " " << nFeet;
        }
    }
    double lat = 0, lon = 0;
    feet.inverse(656166.667, 0, &lat, &lon);
    EXPECT_NEAR(lat, feet.lat0, 1e-8);
    EXPECT_NEAR(lon, -81, 1e-9);
}

// Flattening is the reciprocal of this field, so zero leads to a division by zero. The result must
// show as non-finite and not as a believable position.
TEST(TmInverse, ZeroInverseFlatteningGivesNonFiniteResults)
{
    TmParams tm;
    tm.inverseFlattening = 0;
    double lat = 0, lon = 0;
    tm.inverse(510000, 100000, &lat, &lon);
    EXPECT_FALSE(std::isfinite(lat) && std::isfinite(lon));
}

TEST(GeodeticToEnu, OffsetsAboutAReferencePoint)
{
    double e = 1, n = 1, u = 1;
    geodeticToEnu(30, 120, 0, 30, 120, 0, &e, &n, &u);
    EXPECT_NEAR(e, 0, 1e-9);
    EXPECT_NEAR(n, 0, 1e-9);
    EXPECT_NEAR(u, 0, 1e-9);

    // A thousandth of a degree is about 111 m to the north, and to the east about 96 m after the
    // cosine of 30°. The curvature drop over that distance is some 2 mm, within the tolerance of
    // up.
    geodeticToEnu(30.001, 120.001, 100, 30, 120, 0, &e, &n, &u);
    EXPECT_NEAR(e, 96.49, 0.005);
    EXPECT_NEAR(n, 110.85, 0.005);
    EXPECT_NEAR(u, 100.00, 0.005);

    // Straight up from the reference is pure up, whatever the place.
    geodeticToEnu(-33.9, 18.4, 250, -33.9, 18.4, 50, &e, &n, &u);
    EXPECT_NEAR(e, 0, 1e-6);
    EXPECT_NEAR(n, 0, 1e-6);
    EXPECT_NEAR(u, 200, 1e-6);
}
