// The coordinate arithmetic that places every product: projections both ways, the
// earth-centred and local frames, the CRSs known by EPSG code, and the ground surface itself.
#include "ground_products_fixture.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>

#include <cmath>
#include <set>

using namespace corva;

TEST(GroundGeodesy, TransverseMercatorMatchesKnownValues)
{
    TransverseMercator tm;
    tm.valid = true;
    tm.lon0 = 117;
    // The inverse of a published UTM example.
    const LatLon ll = inverseTransverseMercator(tm, 600000, 4000000);
    EXPECT_NEAR(ll.lat, 36.139560, 1e-6);
    EXPECT_NEAR(ll.lon, 118.111478, 1e-6);
    // On the central meridian with scale 1 the northing is the meridian arc: 4984944.378 m at 45°.
    TransverseMercator unit = tm;
    unit.k0 = 1;
    unit.falseEasting = 0;
    double e, n;
    projectTransverseMercator(unit, 45, 117, &e, &n);
    EXPECT_NEAR(n, 4984944.378, 1e-3);
    EXPECT_NEAR(e, 0, 1e-9);
}

TEST(GroundGeodesy, ProjectionRoundTripsWithinAMillimetre)
{
    TransverseMercator tm;
    ASSERT_TRUE(transverseMercatorForEpsg(4547, &tm, nullptr)); // CM 114E
    const double points[][2] = {{22.5, 114.0}, {30.7, 112.6}, {39.9, 115.4}, {-33.9, 113.1}, {45.1, 116.9}};
    for (const auto& p : points) {
        double e, n;
        projectTransverseMercator(tm, p[0], p[1], &e, &n);
        const LatLon back = inverseTransverseMercator(tm, e, n);
        double e2, n2;
        projectTransverseMercator(tm, back.lat, back.lon, &e2, &n2);
        EXPECT_NEAR(back.lat, p[0], 1e-8) << p[0] << "," << p[1];
        EXPECT_NEAR(back.lon, p[1], 1e-8) << p[0] << "," << p[1];
        EXPECT_NEAR(std::hypot(e2 - e, n2 - n), 0, 1e-3);
    }
}

TEST(GroundGeodesy, EnuAndEarthCentredFramesAgree)
{
    // A point 0.001° north and east of (30, 120) at 100 m.
    const auto enu = ecefToEnu(geodeticToEcef(30.001, 120.001, 100), 30, 120, 0);
    EXPECT_NEAR(enu[0], 96.49, 0.01);
    EXPECT_NEAR(enu[1], 110.85, 0.01);
    EXPECT_NEAR(enu[2], 100.0, 0.01);

    // The tileset transform carries local coordinates back to the same earth-centred point.
    const auto m = enuToEcefTransform(30, 120, 0);
    const auto ecef = geodeticToEcef(30.001, 120.001, 100);
    for (int r = 0; r < 3; ++r) {
        const double v = m[r] * enu[0] + m[4 + r] * enu[1] + m[8 + r] * enu[2] + m[12 + r];
        EXPECT_NEAR(v, ecef[r], 1e-6);
    }
    EXPECT_DOUBLE_EQ(m[15], 1.0);
}

TEST(GroundGeodesy, AreaCentreIsTheOriginOfTheLocalFrame)
{
    for (bool projected : {true, false}) {
        GroundArea area = ground_test::smallArea();
        area.projection.valid = projected; // without a projection: the tangent plane at the centre
        const double ce = (area.minEast + area.maxEast) / 2, cn = (area.minNorth + area.maxNorth) / 2;
        const auto local = groundToLocalEnu(area, ce, cn, 50);
        EXPECT_NEAR(local[0], 0, 1e-3) << projected;
        EXPECT_NEAR(local[1], 0, 1e-3) << projected;
        EXPECT_NEAR(local[2], 50, 1e-3) << projected;
        // 40 m east of the centre is about 40 m east in the local frame (grid convergence of
        // UTM at 0.6° from the central meridian turns it by well under a degree).
        const auto east = groundToLocalEnu(area, ce + 40, cn, 50);
        EXPECT_NEAR(std::hypot(east[0], east[1]), 40, 0.05) << projected;
        EXPECT_LT(std::fabs(east[1]), 1.0) << projected;
        double e, n;
        const LatLon ll = groundToLatLon(area, ce + 40, cn - 30);
        latLonToGround(area, ll.lat, ll.lon, &e, &n);
        EXPECT_NEAR(e, ce + 40, 1e-3);
        EXPECT_NEAR(n, cn - 30, 1e-3);
    }
}

// Every code the table knows agrees with PROJ's own database on what the projection is.
TEST(GroundGeodesy, KnownCrsMatchProjDatabase)
{
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "proj_for_ground_test");
    db.setDatabaseName(testing_support::projDbPath());
    db.setConnectOptions("QSQLITE_OPEN_READONLY");
    ASSERT_TRUE(db.open());
    const int codes[] = {32601, 32650, 32660, 32701, 32750, 4491, 4496, 4501, 4502, 4512, 4513, 4527, 4533, 4534, 4547, 4554};
    for (int code : codes) {
        TransverseMercator tm;
        std::string wkt;
        ASSERT_TRUE(transverseMercatorForEpsg(code, &tm, &wkt)) << code;
        QSqlQuery q(db);
        q.prepare("SELECT c.param1_value, c.param2_value, c.param3_value, c.param4_value, c.param5_value "
                  "FROM projected_crs p JOIN conversion c ON c.auth_name = p.conversion_auth_name "
                  "AND c.code = p.conversion_code WHERE p.auth_name = 'EPSG' AND p.code = ?");
        q.addBindValue(QString::number(code));
        ASSERT_TRUE(q.exec() && q.next()) << code;
        EXPECT_DOUBLE_EQ(tm.lat0, q.value(0).toDouble()) << code;
        EXPECT_DOUBLE_EQ(tm.lon0, q.value(1).toDouble()) << code;
        EXPECT_DOUBLE_EQ(tm.k0, q.value(2).toDouble()) << code;
        EXPECT_DOUBLE_EQ(tm.falseEasting, q.value(3).toDouble()) << code;
        EXPECT_DOUBLE_EQ(tm.falseNorthing, q.value(4).toDouble()) << code;
        EXPECT_NE(wkt.find("\"central_meridian\"," + std::to_string(static_cast<int>(tm.lon0)) + "]"), std::string::npos)
            << wkt;
    }
    db.close();
    for (int unknown : {0, 4326, 3857, 32661, 4490, 2000})
        EXPECT_FALSE(transverseMercatorForEpsg(unknown, nullptr, nullptr)) << unknown;
}

TEST(GroundSurface, IsGentleDeterministicAndTextured)
{
    const GroundArea area = ground_test::smallArea();
    double lowest = 1e9, highest = -1e9, steepest = 0;
    std::set<int> colours;
    for (double e = area.minEast - 20; e <= area.maxEast + 20; e += 2.5) {
        for (double n = area.minNorth - 20; n <= area.maxNorth + 20; n += 2.5) {
            const double h = groundHeightAt(area, e, n);
            ASSERT_EQ(h, groundHeightAt(area, e, n));
            lowest = std::min(lowest, h);
            highest = std::max(highest, h);
            steepest = std::max(steepest, std::fabs(groundHeightAt(area, e + 1, n) - h));
            const GroundColour c = groundColourAt(area, e, n);
            colours.insert(c.r << 16 | c.g << 8 | c.b);
        }
    }
    EXPECT_GT(highest - lowest, 0.3);                 // undulating, not flat
    EXPECT_LE(highest - area.meanHeight, 6.0);        // a few metres at most
    EXPECT_LE(area.meanHeight - lowest, 6.0);
    EXPECT_LT(steepest, 0.15);                        // gentle slopes
    EXPECT_GT(colours.size(), 100u);                  // a texture, not a flat colour
}

TEST(GroundSurface, RejectsUnusableAreas)
{
    struct Case {
        const char* name;
        void (*spoil)(GroundArea&);
    };
    const Case cases[] = {
        {"empty east", [](GroundArea& a) { a.maxEast = a.minEast; }},
        {"inverted north", [](GroundArea& a) { std::swap(a.minNorth, a.maxNorth); }},
        {"not finite", [](GroundArea& a) { a.meanHeight = std::nan(""); }},
        {"too large", [](GroundArea& a) { a.maxEast = a.minEast + 200000; }},
        {"negative pixel", [](GroundArea& a) { a.orthoMetresPerPixel = -1; }},
    };
    EXPECT_TRUE(isValidGroundArea(ground_test::smallArea()));
    for (const auto& c : cases) {
        GroundArea area = ground_test::smallArea();
        c.spoil(area);
        std::string error;
        EXPECT_FALSE(isValidGroundArea(area, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}
