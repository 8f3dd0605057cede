// CrsDatabase against the real proj.db that the build puts beside the programs.
#include "scene/crs_database.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>

// Checks name lookup, text search and Transverse Mercator parameter queries on the process-wide
// CrsDatabase against EPSG entries with known values. The suite opens the database once, before
// its first test, and the tests then query that same instance through the fixture's reference.
// None of them reopens or alters it, so they can run in any order. Expected values sit in literal
// tables, and the looped checks stream the EPSG code so that a failure names its entry.
class CrsDatabaseReal : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(CrsDatabase::instance().open(testing_support::projDbPath())); }
    CrsDatabase& db = CrsDatabase::instance();
};

TEST_F(CrsDatabaseReal, LooksUpNamesAndKinds)
{
    struct Case {
        int code;
        const char* name;
        const char* type;
        bool geographic;
    } cases[] = {
        {4326, "WGS 84", "geographic 2D", true},
        {4979, "WGS 84", "geographic 3D", true},
        {4547, "CGCS2000 / 3-degree Gauss-Kruger CM 114E", "projected", false},
        {32650, "WGS 84 / UTM zone 50N", "projected", false},
        {4978, "WGS 84", "geocentric", false},
    };
    for (const Case& c : cases) {
        const CrsRecord r = db.lookupEpsg(c.code);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.name, QString::fromUtf8(c.name)) << c.code;
        EXPECT_EQ(r.type, QString::fromUtf8(c.type)) << c.code;
        EXPECT_EQ(db.isGeographicEpsg(c.code), c.geographic) << c.code;
    }
    // A code without an entry is reported by a record whose code is 0 and whose strings are empty,
    // not by an error.
    for (int missing : {0, -1, 1, 99999999}) {
        const CrsRecord r = db.lookupEpsg(missing);
        EXPECT_EQ(r.code, 0) << missing;
        EXPECT_TRUE(r.name.isEmpty() && r.type.isEmpty()) << missing;
        EXPECT_FALSE(db.isGeographicEpsg(missing)) << missing;
    }
}

TEST_F(CrsDatabaseReal, SearchesByCodePrefixAndNameFragment)
{
    const QList<CrsRecord> byCode = db.searchCrs("4547", 60);
    ASSERT_FALSE(byCode.isEmpty());
    EXPECT_EQ(byCode.first().code, 4547);
    bool seenGeographic = false;
    for (const CrsRecord& r : byCode) {
        // A hit may come from the code or from the name, so a row whose code starts differently is
        // still right if its name holds the digits.
        EXPECT_TRUE(QString::number(r.code).startsWith("4547") || r.name.contains("4547")) << r.code;
        // Projected systems come first.
        if (r.type != "projected")
            seenGeographic = true;
        else
            EXPECT_FALSE(seenGeographic) << r.code;
    }

    // The query is in lower case while the stored names say "UTM zone 50N", so hits also prove
    // that case is ignored.
    const QList<CrsRecord> byName = db.searchCrs("utm zone 50n", 60);
    ASSERT_FALSE(byName.isEmpty());
    QList<int> codes;
    for (const CrsRecord& r : byName) {
        EXPECT_TRUE(r.name.contains("UTM zone 50N", Qt::CaseInsensitive)) << r.name.toStdString();
        codes.append(r.code);
    }
    EXPECT_TRUE(codes.contains(32650));
    // Among these name hits the order is ascending by code.
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));

    // Deprecated systems and other kinds (geocentric, vertical, compound) are left out.
    for (const CrsRecord& r : db.searchCrs("WGS 84", 1000)) {
        EXPECT_TRUE(r.type == "geographic 2D" || r.type == "geographic 3D" || r.type == "projected") << r.code;
        EXPECT_NE(r.code, 4978);
    }
    // More than 60 systems match, so an exact size shows that the second argument caps the result.
    EXPECT_EQ(db.searchCrs("WGS 84", 60).size(), 60);
    EXPECT_EQ(db.searchCrs("WGS 84", 3).size(), 3);
}

TEST_F(CrsDatabaseReal, SearchTextIsAValueNotSql)
{
    // A quote and SQL syntax are searched for literally: no error, no rows that do not hold them.
    const QList<CrsRecord> quoted = db.searchCrs("M'p", 60);
    // Without this assertion an empty result would let the loop below pass without checking
    // anything.
    ASSERT_FALSE(quoted.isEmpty());
    for (const CrsRecord& r : quoted)
        EXPECT_TRUE(r.name.contains("M'p", Qt::CaseInsensitive)) << r.name.toStdString();
    // Pasted into a statement, the quote would end the literal and 1=1 would match whatever rows
    // there are. Taken as text, it matches no name.
    EXPECT_TRUE(db.searchCrs("x') OR 1=1 --", 60).isEmpty());
    EXPECT_TRUE(db.searchCrs("zzzz-no-such-system", 60).isEmpty());
}

TEST_F(CrsDatabaseReal, TransverseMercatorParametersAsTheFileHoldsThem)
{
    struct Case {
        int code;
        double lat0, lon0, k0, fe, fn, a, invF;
    } cases[] = {
        {4547, 0, 114, 1, 500000, 0, 6378137, 298.257222101},
        {4549, 0, 120, 1, 500000, 0, 6378137, 298.257222101},
        {32650, 0, 117, 0.9996, 500000, 0, 6378137, 298.257223563},
        {32750, 0, 117, 0.9996, 500000, 10000000, 6378137, 298.257223563},
        {27700, 49, -2, 0.9996012717, 400000, -100000, 6377563.396, 299.3249646}, // Airy 1830
    };
    for (const Case& c : cases) {
        const TmParams tm = db.queryTmParams(c.code);
        EXPECT_TRUE(tm.ok) << c.code;
        EXPECT_DOUBLE_EQ(tm.lat0, c.lat0) << c.code;
        EXPECT_DOUBLE_EQ(tm.lon0, c.lon0) << c.code;
        EXPECT_DOUBLE_EQ(tm.k0, c.k0) << c.code;
        EXPECT_DOUBLE_EQ(tm.falseEasting, c.fe) << c.code;
        EXPECT_DOUBLE_EQ(tm.falseNorthing, c.fn) << c.code;
        EXPECT_DOUBLE_EQ(tm.semiMajorAxis, c.a) << c.code;
        // The Airy value in the table is rounded to seven decimals, so this field gets a
        // tolerance, while the others must agree to within a few units in the last place.
        EXPECT_NEAR(tm.inverseFlattening, c.invF, 1e-6) << c.code;
    }
}

TEST_F(CrsDatabaseReal, FalseOriginInFeetComesBackInMetres)
{
    // NAD83 / BLM 59N (ftUS): false easting 1640416.67 US survey feet.
    const TmParams tm = db.queryTmParams(4217);
    ASSERT_TRUE(tm.ok);
    // A US survey foot is 1200/3937 m, so 1640416.67 ft gives about 500000.001 m. The rounded foot
    // value causes that extra millimetre, which the 0.002 below allows for.
    EXPECT_NEAR(tm.falseEasting, 1640416.67 * 1200.0 / 3937.0, 1e-6);
    EXPECT_NEAR(tm.falseEasting, 500000.0, 0.002);
    EXPECT_DOUBLE_EQ(tm.lon0, 171);
}

TEST_F(CrsDatabaseReal, NoTransverseMercatorParametersToBeHad)
{
    struct Case {
        int code;
        const char* why;
    } cases[] = {
        {3857, "Popular Visualisation Pseudo-Mercator"},
        {2229, "Lambert Conic Conformal"},
        {4326, "geographic"},
        {3785, "deprecated"},
        {2236, "origin in sexagesimal degrees"},
        {99999999, "no such code"},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(db.queryTmParams(c.code).ok) << c.code << " " << c.why;
    const TmParams lambert = db.queryTmParams(2229);
    // For an existing system with another projection the projection fields stay 0 but the
    // ellipsoid is still filled in, so a non-zero axis does not mean that the parameters are
    // usable; ok decides that.
    EXPECT_EQ(lambert.lon0, 0);
    EXPECT_EQ(lambert.falseEasting, 0);
    EXPECT_EQ(lambert.semiMajorAxis, 6378137);
}
