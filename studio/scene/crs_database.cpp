/*
 * Answers questions about EPSG systems with SQL over one named SQLite connection, which open()
 * registers and prepared() looks up for each statement. Until open() has succeeded, m_open makes
 * the queries return default or empty results. The projection query chains several statements: the
 * conversion row gives parameters and a geodetic CRS code, the units turn lengths into metres, and
 * that code leads to the ellipsoid.
 */
#include "scene/crs_database.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace {

const QString kConnectionName = QStringLiteral("vornui_projdb");

// EPSG codes for the method, parameters and units, compared with the code columns of the
// conversion row.
constexpr int kMethodTransverseMercator = 9807;
constexpr int kParamLatitudeOfOrigin = 8801;
constexpr int kParamLongitudeOfOrigin = 8802;
constexpr int kParamScaleFactor = 8805;
constexpr int kParamFalseEasting = 8806;
constexpr int kParamFalseNorthing = 8807;
constexpr int kUnitDegree = 9102;
constexpr int kUnitRadian = 9101;
constexpr int kUnitMetre = 9001;
constexpr double kRadToDeg = 57.29577951308232;

// Deprecated systems are found here, unlike in the search below, so a code already in use still
// gets its name.
const char* const kLookupSql =
    "SELECT code, name, type FROM crs_view WHERE auth_name='EPSG' AND code=:c LIMIT 1";
// The comparison in ORDER BY yields 1 or 0, so descending order puts projected systems first.
const char* const kSearchSql =
    "SELECT code, name, type FROM crs_view WHERE auth_name='EPSG' AND deprecated=0 AND (name LIKE :kw OR code "
    "LIKE :kw2) AND type IN ('geographic 2D','geographic 3D','projected') ORDER BY (type='projected') DESC, code "
    "LIMIT :lim";
// queryTmParams reads this by position: column 0 is the method, columns 1 to 15 are five triples
// of code, value and unit, and column 16 is the geodetic CRS. Changing the column order means
// changing the indices there.
const char* const kConversionSql =
    "SELECT c.method_code, c.param1_code, c.param1_value, c.param1_uom_code, c.param2_code, c.param2_value, "
    "c.param2_uom_code, c.param3_code, c.param3_value, c.param3_uom_code, c.param4_code, c.param4_value, "
    "c.param4_uom_code, c.param5_code, c.param5_value, c.param5_uom_code, p.geodetic_crs_code FROM projected_crs p "
    "JOIN conversion c ON c.auth_name=p.conversion_auth_name AND c.code=p.conversion_code WHERE p.auth_name='EPSG' "
    "AND p.code=:c AND p.deprecated=0";
// Goes from geodetic CRS to datum to ellipsoid. Both the inverse flattening and the minor axis are
// fetched because the first may be missing.
const char* const kEllipsoidSql =
    "SELECT e.semi_major_axis, e.inv_flattening, e.semi_minor_axis FROM geodetic_crs g JOIN geodetic_datum d ON "
    "d.auth_name=g.datum_auth_name AND d.code=g.datum_code JOIN ellipsoid e ON e.auth_name=d.ellipsoid_auth_name AND "
    "e.code=d.ellipsoid_code WHERE g.auth_name='EPSG' AND g.code=:c";
// False easting and northing may be stored in feet or other lengths; the database says how many
// metres one unit is.
const char* const kLengthUnitSql =
    "SELECT conv_factor FROM unit_of_measure WHERE auth_name='EPSG' AND code=:u AND type='length'";

// The length unit of the system's axes: the unit its eastings and northings are given in.
const char* const kAxisUnitSql =
    "SELECT a.uom_code FROM projected_crs p JOIN axis a ON a.coordinate_system_auth_name=p.coordinate_system_auth_name "
    "AND a.coordinate_system_code=p.coordinate_system_code WHERE p.auth_name='EPSG' AND p.code=:c "
    "ORDER BY a.coordinate_system_order LIMIT 1";

QSqlQuery prepared(const char* sql)
{
    QSqlQuery q(QSqlDatabase::database(kConnectionName));
    q.prepare(QString::fromLatin1(sql));
    return q;
}

// Metres per unit of a length unit code, 0 when the database does not know it as a length.
double metresPerUnit(int unitCode)
{
    if (unitCode == kUnitMetre)
        return 1;
    QSqlQuery q = prepared(kLengthUnitSql);
    q.bindValue(QStringLiteral(":u"), unitCode);
    if (!q.exec() || !q.next())
        return 0;
    bool ok = false;
    const double factor = q.value(0).toDouble(&ok);
    return ok && factor > 0 ? factor : 0;
}

} // namespace

CrsDatabase& CrsDatabase::instance()
{
    // Holds only the open flag; the connection itself lives in Qt's registry under
    // kConnectionName.
    static CrsDatabase db;
    return db;
}

bool CrsDatabase::open(const QString& path)
{
    // Once open, the path is ignored, even if it names another file.
    if (m_open)
        return true;
    // A failed attempt leaves its connection registered; reuse it rather than add a duplicate.
    QSqlDatabase db = QSqlDatabase::contains(kConnectionName)
        ? QSqlDatabase::database(kConnectionName, false)
        : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnectionName);
    db.setDatabaseName(path);
    // Must be set before open() to take effect. Read-only also makes a missing file fail to open
    // instead of being created empty.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    m_open = db.open();
    return m_open;
}

CrsRecord CrsDatabase::lookupEpsg(int code) const
{
    // Code 0 comes back alike for a closed database, a failed query and an unknown code.
    CrsRecord rec;
    if (!m_open)
        return rec;
    QSqlQuery q = prepared(kLookupSql);
    q.bindValue(QStringLiteral(":c"), code);
    if (q.exec() && q.next()) {
        rec.code = q.value(0).toInt();
        rec.name = q.value(1).toString();
        rec.type = q.value(2).toString();
    }
    return rec;
}

bool CrsDatabase::isGeographicEpsg(int code) const
{
    // An unknown code has an empty type and so counts as not geographic; the prefix covers both
    // the 2D and 3D kinds.
    return lookupEpsg(code).type.startsWith(QLatin1String("geographic"), Qt::CaseSensitive);
}

QList<CrsRecord> CrsDatabase::searchCrs(const QString& text, int limit) const
{
    QList<CrsRecord> out;
    if (!m_open)
        return out;
    QSqlQuery q = prepared(kSearchSql);
    // Names match anywhere, codes only from their start: "45" finds code 4547, but 3445 only if
    // its name contains "45".
    q.bindValue(QStringLiteral(":kw"), QString(QLatin1Char('%') + text + QLatin1Char('%')));
    q.bindValue(QStringLiteral(":kw2"), QString(text + QLatin1Char('%')));
    q.bindValue(QStringLiteral(":lim"), limit);
    if (!q.exec())
        return out;
    while (q.next()) {
        CrsRecord rec;
        rec.code = q.value(0).toInt();
        rec.name = q.value(1).toString();
        rec.type = q.value(2).toString();
        out.append(rec);
    }
    return out;
}

TmParams CrsDatabase::queryTmParams(int code) const
{
    TmParams tm;
    if (!m_open)
        return tm;
    QSqlQuery q = prepared(kConversionSql);
    q.bindValue(QStringLiteral(":c"), code);
    // Geographic, deprecated and unknown codes have no row here and end with ok unset.
    if (!q.exec() || !q.next())
        return tm;
    if (q.value(0).toInt() != kMethodTransverseMercator)
        return tm;

    // A parameter in an unsupported unit clears this; the loop still runs on, and the check after
    // it returns before ok is set.
    bool usable = true;
    int falseOriginUnit = 0;
    // Slot 0 reads columns 1 to 3 and slot 4 columns 13 to 15. Parameters are recognised by code,
    // so their order in the row does not matter.
    for (int i = 0; i < 5; ++i) {
        const int paramCode = q.value(1 + 3 * i).toInt();
        const double value = q.value(2 + 3 * i).toDouble();
        const int unitCode = q.value(3 + 3 * i).toInt();
        switch (paramCode) {
        case kParamLatitudeOfOrigin:
        case kParamLongitudeOfOrigin: {
            double degrees = value;
            if (unitCode == kUnitRadian)
                degrees = value * kRadToDeg;
            else if (unitCode != kUnitDegree)
                usable = false;
            (paramCode == kParamLatitudeOfOrigin ? tm.lat0 : tm.lon0) = degrees;
            break;
        }
        case kParamScaleFactor:
            tm.k0 = value;
            break;
        case kParamFalseEasting:
        case kParamFalseNorthing: {
            // Grid systems in feet store their false origin in feet; the inverse works in metres.
            const double factor = metresPerUnit(unitCode);
            // Kept as the fallback for the axis unit below; the northing's unit is not used for
            // that.
            if (paramCode == kParamFalseEasting)
                falseOriginUnit = unitCode;
            // With a unit of 0.3048 m, a stored 1000000 becomes 304800 m.
            double metres = value;
            if (factor > 0)
                metres = value * factor;
            else
                usable = false;
            (paramCode == kParamFalseEasting ? tm.falseEasting : tm.falseNorthing) = metres;
            break;
        }
        // Empty slots read as code 0 and end here, as do parameters the switch does not handle.
        default:
            break;
        }
    }
    if (!usable)
        return tm;

    // Coordinates come in the axes' unit; a database without axis rows for the system is taken
    // to give them in the unit of its false easting.
    QSqlQuery axis = prepared(kAxisUnitSql);
    axis.bindValue(QStringLiteral(":c"), code);
    const int axisUnit = axis.exec() && axis.next() ? axis.value(0).toInt() : falseOriginUnit;
    // Code 0 means that neither the axis nor the false easting named a unit, and metres are
    // assumed. A code not known as a length gives 0 and ends the query without ok.
    const double unit = metresPerUnit(axisUnit ? axisUnit : kUnitMetre);
    if (!(unit > 0))
        return tm;
    tm.metresPerUnit = unit;

    QSqlQuery e = prepared(kEllipsoidSql);
    // Column 16 is read from the conversion query, which still stands on its row.
    e.bindValue(QStringLiteral(":c"), q.value(16).toInt());
    if (e.exec() && e.next()) {
        tm.semiMajorAxis = e.value(0).toDouble();
        const double invF = e.value(1).toDouble(); // a missing value reads as 0
        tm.inverseFlattening = invF;
        // Derives the value from the two axes as a / (a - b): 6378137 and 6356752.3142 give about
        // 298.257. Requiring b below a keeps a sphere from dividing by zero.
        if (invF <= 0) {
            const double b = e.value(2).toDouble();
            if (b > 0 && b < tm.semiMajorAxis)
                tm.inverseFlattening = tm.semiMajorAxis / (tm.semiMajorAxis - b);
        }
    }
    tm.ok = true;
    return tm;
}
