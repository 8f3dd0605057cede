// CrsDatabase on a tiny database of the same layout, made by the test, holding the rows that the
// real file has few or none of: other methods, odd units, ellipsoids given by their axes.
#include "scene/crs_database.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cmath>

namespace {

struct Param {
    int code;
    double value;
    int unit; // 0: NULL
};

// Writes the fixture with its own connection, closed again before the studio's read-only
// connection opens the file.
QString buildFixture(const QString& path)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture_writer");
        db.setDatabaseName(path);
        if (!db.open())
            return {};
        QSqlQuery q(db);
        const char* schema[] = {
            "CREATE TABLE crs_view(auth_name TEXT, code INTEGER, name TEXT, type TEXT, deprecated INTEGER)",
            "CREATE TABLE projected_crs(auth_name TEXT, code INTEGER, deprecated INTEGER, conversion_auth_name TEXT, "
            "conversion_code INTEGER, geodetic_crs_code INTEGER)",
            "CREATE TABLE conversion(auth_name TEXT, code INTEGER, method_code INTEGER, "
            "param1_code INTEGER, param1_value REAL, param1_uom_code INTEGER, "
            "param2_code INTEGER, param2_value REAL, param2_uom_code INTEGER, "
            "param3_code INTEGER, param3_value REAL, param3_uom_code INTEGER, "
            "param4_code INTEGER, param4_value REAL, param4_uom_code INTEGER, "
            "param5_code INTEGER, param5_value REAL, param5_uom_code INTEGER)",
            "CREATE TABLE geodetic_crs(auth_name TEXT, code INTEGER, datum_auth_name TEXT, datum_code INTEGER)",
            "CREATE TABLE geodetic_datum(auth_name TEXT, code INTEGER, ellipsoid_auth_name TEXT, ellipsoid_code INTEGER)",
            "CREATE TABLE ellipsoid(auth_name TEXT, code INTEGER, semi_major_axis REAL, inv_flattening REAL, "
            "semi_minor_axis REAL)",
            "CREATE TABLE unit_of_measure(auth_name TEXT, code INTEGER, type TEXT, conv_factor REAL)",
            "INSERT INTO unit_of_measure VALUES ('EPSG', 9001, 'length', 1.0), ('EPSG', 9002, 'length', 0.3048), "
            "('EPSG', 9003, 'length', 0.30480060960121924), ('EPSG', 9102, 'angle', 0.017453292519943278)",
            // Geodetic systems 1..4: one ellipsoid each; 5 has a datum whose ellipsoid is missing.
            "INSERT INTO geodetic_crs VALUES ('EPSG', 1, 'EPSG', 1), ('EPSG', 2, 'EPSG', 2), ('EPSG', 3, 'EPSG', 3), "
            "('EPSG', 5, 'EPSG', 5)",
            "INSERT INTO geodetic_datum VALUES ('EPSG', 1, 'EPSG', 1), ('EPSG', 2, 'EPSG', 2), ('EPSG', 3, 'EPSG', 3), "
            "('EPSG', 5, 'EPSG', 55)",
            "INSERT INTO ellipsoid VALUES ('EPSG', 1, 6378206.4, NULL, 6356583.8), ('EPSG', 2, 6378137.0, 0, NULL), "
            "('EPSG', 3, 6377397.155, 299.1528128, NULL)",
        };
        for (const char* sql : schema)
            if (!q.exec(QString::fromLatin1(sql)))
                return {};
        struct Row {
            int code;
            int method;
            int geodetic;
            bool deprecated;
            Param p[5];
        } rows[] = {
            // Lambert Conic Conformal (2SP): not a method the studio projects.
            {90001, 9802, 3, false, {{8821, 33, 9102}, {8822, -118, 9102}, {8823, 34, 9102}, {8826, 2000000, 9001}, {8827, 500000, 9001}}},
            // Origin latitude in sexagesimal degrees (24°20'); the other values still land.
            {90002, 9807, 3, false, {{8801, 24.2, 9110}, {8802, 114, 9102}, {8805, 0.9999, 9201}, {8806, 500000, 9001}, {8807, 0, 9001}}},
            // Ellipsoid given by its axes only.
            {90003, 9807, 1, false, {{8801, 0, 9102}, {8802, -87, 9102}, {8805, 0.9996, 9201}, {8806, 500000, 9001}, {8807, 0, 9001}}},
            // Ellipsoid with an inverse flattening of 0 and no semi-minor axis.
            {90004, 9807, 2, false, {{8801, 0, 9102}, {8802, 10, 9102}, {8805, 1, 9201}, {8806, 0, 9001}, {8807, 0, 9001}}},
            // Parameters out of their usual order, one the projection does not use, longitude in
            // radians, false origin in feet and US survey feet.
            {90005, 9807, 3, false, {{8807, 32808.33333, 9003}, {8806, 1640419.948, 9002}, {8802, 2.0, 9101}, {8805, 0.9996, 9201}, {8801, 0.5, 9101}}},
            // False easting in a length unit the database does not know.
            {90006, 9807, 3, false, {{8801, 0, 9102}, {8802, 15, 9102}, {8805, 1, 9201}, {8806, 1500000, 9999}, {8807, 0, 9001}}},
            // False northing with no unit at all.
            {90007, 9807, 3, false, {{8801, 0, 9102}, {8802, 15, 9102}, {8805, 1, 9201}, {8806, 500000, 9001}, {8807, 100, 0}}},
            // Deprecated.
            {90008, 9807, 3, true, {{8801, 0, 9102}, {8802, 21, 9102}, {8805, 1, 9201}, {8806, 500000, 9001}, {8807, 0, 9001}}},
            // Its geodetic system's ellipsoid is not in the file: WGS-84 stays.
            {90009, 9807, 5, false, {{8801, 0, 9102}, {8802, 27, 9102}, {8805, 1, 9201}, {8806, 500000, 9001}, {8807, 0, 9001}}},
        };
        for (const Row& r : rows) {
            q.prepare("INSERT INTO projected_crs VALUES ('EPSG', :code, :dep, 'EPSG', :code2, :geo)");
            q.bindValue(":code", r.code);
            q.bindValue(":dep", r.deprecated ? 1 : 0);
            q.bindValue(":code2", r.code);
            q.bindValue(":geo", r.geodetic);
            if (!q.exec())
                return {};
            q.prepare("INSERT INTO conversion VALUES ('EPSG', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            q.addBindValue(r.code);
            q.addBindValue(r.method);
            for (const Param& p : r.p) {
                q.addBindValue(p.code);
                q.addBindValue(p.value);
                q.addBindValue(p.unit ? QVariant(p.unit) : QVariant());
            }
            if (!q.exec())
                return {};
            q.prepare("INSERT INTO crs_view VALUES ('EPSG', ?, ?, 'projected', ?)");
            q.addBindValue(r.code);
            q.addBindValue(QString("Fixture %1").arg(r.code));
            q.addBindValue(r.deprecated ? 1 : 0);
            if (!q.exec())
                return {};
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("fixture_writer");
    return path;
}

class CrsDatabaseFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static QTemporaryDir dir;
        static const QString path = buildFixture(dir.filePath("proj.db"));
        ASSERT_FALSE(path.isEmpty());
        ASSERT_TRUE(CrsDatabase::instance().open(path));
    }
    CrsDatabase& db = CrsDatabase::instance();
};

} // namespace

TEST_F(CrsDatabaseFixture, OtherMethodsAndDeprecatedSystemsGiveTheDefaults)
{
    for (int code : {90001, 90008, 12345}) {
        const TmParams tm = db.queryTmParams(code);
        EXPECT_FALSE(tm.ok) << code;
        EXPECT_EQ(tm.lon0, 0) << code;
        EXPECT_EQ(tm.k0, 1) << code;
        EXPECT_EQ(tm.falseEasting, 0) << code;
        EXPECT_EQ(tm.semiMajorAxis, 6378137) << code;
        EXPECT_EQ(tm.inverseFlattening, 298.257223563) << code;
    }
}

TEST_F(CrsDatabaseFixture, UnknownUnitKeepsWhatWasReadButIsNotUsable)
{
    const TmParams angle = db.queryTmParams(90002);
    EXPECT_FALSE(angle.ok);
    EXPECT_DOUBLE_EQ(angle.lat0, 24.2); // as stored, not converted
    EXPECT_DOUBLE_EQ(angle.lon0, 114);
    EXPECT_DOUBLE_EQ(angle.k0, 0.9999);
    EXPECT_DOUBLE_EQ(angle.falseEasting, 500000);
    EXPECT_EQ(angle.semiMajorAxis, 6378137); // the ellipsoid is not looked up

    const TmParams length = db.queryTmParams(90006);
    EXPECT_FALSE(length.ok);
    EXPECT_DOUBLE_EQ(length.falseEasting, 1500000);
    EXPECT_DOUBLE_EQ(length.lon0, 15);

    EXPECT_FALSE(db.queryTmParams(90007).ok);
}

TEST_F(CrsDatabaseFixture, UnitsAreConvertedByCode)
{
    const TmParams tm = db.queryTmParams(90005);
    ASSERT_TRUE(tm.ok);
    EXPECT_DOUBLE_EQ(tm.lat0, 0.5 * 57.29577951308232);
    EXPECT_DOUBLE_EQ(tm.lon0, 2.0 * 57.29577951308232);
    EXPECT_DOUBLE_EQ(tm.k0, 0.9996);
    EXPECT_DOUBLE_EQ(tm.falseEasting, 1640419.948 * 0.3048); // international feet
    EXPECT_DOUBLE_EQ(tm.falseNorthing, 32808.33333 * 0.30480060960121924); // US survey feet
    EXPECT_NEAR(tm.falseNorthing, 10000.0, 1e-4);
    EXPECT_DOUBLE_EQ(tm.semiMajorAxis, 6377397.155);
    EXPECT_DOUBLE_EQ(tm.inverseFlattening, 299.1528128);
}

TEST_F(CrsDatabaseFixture, EllipsoidGivenByItsAxes)
{
    const TmParams axes = db.queryTmParams(90003);
    ASSERT_TRUE(axes.ok);
    EXPECT_DOUBLE_EQ(axes.semiMajorAxis, 6378206.4);
    EXPECT_DOUBLE_EQ(axes.inverseFlattening, 6378206.4 / (6378206.4 - 6356583.8));
    EXPECT_NEAR(axes.inverseFlattening, 294.9786982, 1e-6); // Clarke 1866

    // An inverse flattening of 0 with nothing to derive it from stays 0, and the inverse then
    // gives values that callers reject.
    const TmParams zero = db.queryTmParams(90004);
    ASSERT_TRUE(zero.ok);
    EXPECT_EQ(zero.inverseFlattening, 0);
    double lat = 0, lon = 0;
    zero.inverse(1000, 1000, &lat, &lon);
    EXPECT_FALSE(std::isfinite(lat) && std::isfinite(lon));

    const TmParams missing = db.queryTmParams(90009);
    EXPECT_TRUE(missing.ok);
    EXPECT_DOUBLE_EQ(missing.lon0, 27);
    EXPECT_EQ(missing.semiMajorAxis, 6378137);
    EXPECT_EQ(missing.inverseFlattening, 298.257223563);
}

TEST_F(CrsDatabaseFixture, ConnectionIsReadOnly)
{
    QSqlQuery q(QSqlDatabase::database("vornui_projdb"));
    EXPECT_FALSE(q.exec("DELETE FROM conversion"));
    EXPECT_TRUE(db.queryTmParams(90003).ok);
}
