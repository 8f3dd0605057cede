// The studio's geodesy against PROJ's own command-line tools (cs2cs, cct) on grids of points:
// the TM inverse on parameters read from the real proj.db, the fixed UTM inverse, and the local
// east/north/up frame. Each test prints the largest difference it found.
#include "scene/crs_database.h"
#include "scene/geodesy.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cmath>
#include <iostream>
#include <vector>

namespace {

// Pi / 180.
constexpr double kDegToRad = 0.017453292519943295;
// Length of one degree on a sphere with the WGS 84 equatorial radius, about 111319.49 m. It serves
// to turn tiny angle differences into metres and to place sample points, so the ellipsoid's shape
// does not matter here.
constexpr double kMetrePerDegree = 6378137.0 * kDegToRad;
// One millimetre on the ground, or about 9e-9 degrees of latitude.
constexpr double kToleranceMetres = 0.001;

using Row = std::vector<double>;

// Feeds one line per row to a PROJ tool and reads its numbers back, one row per line.
std::vector<Row> runProj(const QString& program, const QStringList& args, const std::vector<Row>& input)
{
    QByteArray text;
    for (const Row& r : input) {
        QStringList fields;
        // Twelve decimals keep the rounding of a degree value near 1e-7 m, far below the
        // tolerance; the default six significant digits would swamp it.
        for (double v : r)
            fields << QString::number(v, 'f', 12);
        text += fields.join(' ').toLatin1() + '\n';
    }
    QProcess p;
    p.start(program, args);
    // Every failure in here, from a tool that does not start to a non-zero exit code, gives an
    // empty result. Callers must compare the row count with their input before indexing.
    if (!p.waitForStarted(10000))
        return {};
    p.write(text);
    // The tool reads its input until the end of the stream, so without closing the channel it
    // would keep waiting and waitForFinished would time out.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    std::vector<Row> out;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (line.trimmed().isEmpty())
            continue;
        Row r;
        for (const QByteArray& f : fields) {
            bool ok = false;
            const double v = f.toDouble(&ok);
            // A field that is not a number, such as the "*" PROJ prints for a point it cannot
            // convert, becomes NaN so that the columns after it keep their places. NaN then fails
            // the tolerance checks, since a comparison with it is false.
            r.push_back(ok ? v : NAN);
        }
        out.push_back(r);
    }
    return out;
}

// Ground distance in metres between two nearby positions in degrees.
double groundDistance(double lat1, double lon1, double lat2, double lon2)
{
    const double dn = (lat1 - lat2) * kMetrePerDegree;
    // Degrees of longitude shrink with the cosine of the latitude. The difference is not wrapped
    // at 180°, so both positions must lie on the same side of that meridian.
    const double de = (lon1 - lon2) * kMetrePerDegree * std::cos(lat1 * kDegToRad);
    return std::hypot(dn, de);
}

struct GridPoint {
    double easting, northing; // grid metres or feet, as the CRS has them
    double lat, lon; // PROJ's inverse of that grid point
};

// Grid points of a projected EPSG system within 3° of its central meridian, projected and
// unprojected by cs2cs against its geographic base.
std::vector<GridPoint> projGrid(int projected, int geographic, bool northingFirst, double lon0, double latMin,
                                double latMax)
{
    std::vector<Row> geo;
    // The 1e-9 added to the bounds keeps the last step in despite rounding. Each latitude gets 25
    // longitudes from -3° to +3°, so a range of 0 to 80 gives 41 x 25 = 1025 points.
    for (double lat = latMin; lat <= latMax + 1e-9; lat += 2)
        for (double dl = -3; dl <= 3 + 1e-9; dl += 0.25)
            geo.push_back({lat, lon0 + dl});
    const QString from = QString("EPSG:%1").arg(geographic);
    const QString to = QString("EPSG:%1").arg(projected);
    // With EPSG codes cs2cs follows the axis order of the system itself: latitude first for the
    // geographic side, and for the projected side whichever order northingFirst states.
    const std::vector<Row> grid = runProj("cs2cs", {"-f", "%.12f", from, to}, geo);
    if (grid.size() != geo.size())
        return {};
    std::vector<Row> gridIn;
    // Drops the height column that cs2cs adds, and keeps PROJ's axis order because the values go
    // straight back to it.
    for (const Row& g : grid)
        gridIn.push_back({g[0], g[1]});
    // The reference is PROJ's inverse of the printed grid values and not the latitudes and
    // longitudes we began with, so errors of the forward projection and of printing stay out of
    // the comparison.
    const std::vector<Row> back = runProj("cs2cs", {"-f", "%.12f", to, from}, gridIn);
    if (back.size() != grid.size())
        return {};
    std::vector<GridPoint> out;
    for (size_t i = 0; i < grid.size(); ++i) {
        GridPoint p;
        p.easting = northingFirst ? grid[i][1] : grid[i][0];
        p.northing = northingFirst ? grid[i][0] : grid[i][1];
        p.lat = back[i][0];
        p.lon = back[i][1];
        out.push_back(p);
    }
    return out;
}

class GeodesyAgainstProj : public ::testing::Test {
protected:
    // The database is a shared instance opened once for the whole suite; the TM test below takes
    // its parameters from it.
    static void SetUpTestSuite() { ASSERT_TRUE(CrsDatabase::instance().open(testing_support::projDbPath())); }
    void SetUp() override
    {
        // Missing tools fail the test instead of skipping it, and a fatal failure in SetUp keeps
        // the test body from running.
        if (QStandardPaths::findExecutable("cs2cs").isEmpty() || QStandardPaths::findExecutable("cct").isEmpty())
            GTEST_FAIL() << "PROJ's cs2cs and cct are needed (Debian proj-bin)";
    }
    void report(const char* what, double worst)
    {
        // The value comes in as metres and is shown in millimetres; RecordProperty also puts it
        // into gtest's XML report.
        std::cout << "largest difference from PROJ, " << what << ": " << worst * 1000 << " mm\n";
        RecordProperty(what, QString::number(worst * 1000, 'g', 4).toStdString() + " mm");
    }
};

} // namespace

TEST_F(GeodesyAgainstProj, TmInverseOnParametersFromTheDatabase)
{
    // The latitude ranges stay on the side of the equator the system is meant for. unitToMetre is
    // the unit expected from the database, for example 1200/3937 = 0.3048006 m for the US survey
    // foot against 0.3048 m for the international one.
    struct Case {
        int projected, geographic;
        bool northingFirst;
        double latMin, latMax;
        double unitToMetre; // of the grid coordinates
    } cases[] = {
        {4547, 4490, true, 0, 80, 1}, // CGCS2000 3-degree Gauss-Kruger CM 114E
        {4549, 4490, true, 0, 80, 1}, // CM 120E
        {32650, 4326, false, 0, 84, 1}, // UTM zone 50N
        {32733, 4326, false, -80, 0, 1}, // UTM zone 33S
        {27700, 4277, false, 40, 70, 1}, // British National Grid: origin at 49°N, Airy ellipsoid
        {4217, 4269, false, 0, 80, 1200.0 / 3937.0}, // NAD83 / BLM 59N, in US survey feet
        {6833, 6783, false, 40, 50, 0.3048}, // NAD83(CORS96) / Oregon La Grande, in international feet
    };
    for (const Case& c : cases) {
        const TmParams tm = CrsDatabase::instance().queryTmParams(c.projected);
        ASSERT_TRUE(tm.ok) << c.projected;
        EXPECT_DOUBLE_EQ(tm.metresPerUnit, c.unitToMetre) << c.projected;
        const std::vector<GridPoint> grid =
            projGrid(c.projected, c.geographic, c.northingFirst, tm.lon0, c.latMin, c.latMax);
        // projGrid returns an empty list when a tool fails, and the loop below would then pass
        // without checking a single point. The smallest grid here, 40 to 50 degrees, has 6 x 25 =
        // 150 points.
        ASSERT_GT(grid.size(), 100u) << c.projected;
        double worst = 0;
        for (const GridPoint& p : grid) {
            // Starting from NaN makes an output that inverse never writes fail the check for
            // finite values.
            double lat = NAN, lon = NAN;
            // Grid coordinates as the system gives them, in its own unit.
            tm.inverse(p.easting, p.northing, &lat, &lon);
            ASSERT_TRUE(std::isfinite(lat) && std::isfinite(lon));
            const double d = groundDistance(p.lat, p.lon, lat, lon);
            worst = std::max(worst, d);
            EXPECT_LT(d, kToleranceMetres) << "EPSG:" << c.projected << " at " << p.lat << ", " << p.lon;
        }
        report(QString("EPSG %1").arg(c.projected).toUtf8().constData(), worst);
    }
}

TEST_F(GeodesyAgainstProj, UtmInverseInBothHemispheres)
{
    // The meridian follows from the UTM zone as 6 x zone - 183: zone 50 gives 117, zone 18 gives
    // -75 and zone 33 gives 15. EPSG codes 326xx are the northern zones and 327xx the southern
    // ones.
    struct Case {
        int projected;
        double meridian;
        bool south;
        double latMin, latMax;
    } cases[] = {
        {32650, 117, false, 0, 84},
        {32750, 117, true, -80, 0},
        {32618, -75, false, 0, 84},
        {32733, 15, true, -80, 0},
    };
    double worst = 0;
    for (const Case& c : cases) {
        const std::vector<GridPoint> grid = projGrid(c.projected, 4326, false, c.meridian, c.latMin, c.latMax);
        ASSERT_GT(grid.size(), 100u) << c.projected;
        for (const GridPoint& p : grid) {
            const scene::LatLon ll = utmToLatLon(p.easting, p.northing, c.meridian, c.south);
            const double d = groundDistance(p.lat, p.lon, ll.lat, ll.lon);
            worst = std::max(worst, d);
            EXPECT_LT(d, kToleranceMetres) << "EPSG:" << c.projected << " at " << p.lat << ", " << p.lon;
        }
    }
    report("utmToLatLon", worst);
}

TEST_F(GeodesyAgainstProj, EnuMatchesTopocentricWithinTenKilometres)
{
    // Reference points in both hemispheres, from near the equator to 77.8° south, and on both
    // sides of Greenwich, with heights from 0 to 2800 m.
    struct Ref {
        double lat, lon, h;
    } refs[] = {{30, 120, 0}, {-33.9, 18.4, 50}, {64.1, -21.9, 300}, {0.5, -78.5, 2800}, {-77.8, 166.7, 20}};
    double worst = 0;
    for (const Ref& r : refs) {
        std::vector<Row> points;
        for (double dn = -10000; dn <= 10000; dn += 1250)
            for (double de = -10000; de <= 10000; de += 1250) {
                // Cuts the corners off the square grid, leaving a disc of 10 km radius.
                if (std::hypot(dn, de) > 10000)
                    continue;
                for (double dh : {-250.0, 0.0, 150.0, 900.0}) {
                    // The spherical step need not be exact, since both sides get the same
                    // resulting position. At 30° north, 10 km is about 0.0898° of latitude or
                    // 0.1037° of longitude.
                    const double lat = r.lat + dn / kMetrePerDegree;
                    const double lon = r.lon + de / (kMetrePerDegree * std::cos(r.lat * kDegToRad));
                    // cct takes longitude before latitude, then height and time; geodeticToEnu
                    // takes latitude first, which is why the indices are swapped in the call
                    // below.
                    points.push_back({lon, lat, r.h + dh, 0});
                }
            }
        // First turns the geodetic position into earth-centred coordinates, then into east, north
        // and up about the reference point. Both steps must name the same ellipsoid.
        const QString pipeline = QString("+proj=pipeline +step +proj=cart +ellps=WGS84 +step +proj=topocentric "
                                         "+ellps=WGS84 +lat_0=%1 +lon_0=%2 +h_0=%3")
                                     .arg(r.lat, 0, 'f', 12)
                                     .arg(r.lon, 0, 'f', 12)
                                     .arg(r.h, 0, 'f', 6);
        const std::vector<Row> enu = runProj("cct", QStringList{"-d", "9"} + pipeline.split(' '), points);
        ASSERT_EQ(enu.size(), points.size()) << r.lat << ", " << r.lon;
        for (size_t i = 0; i < points.size(); ++i) {
            double e = NAN, n = NAN, u = NAN;
            geodeticToEnu(points[i][1], points[i][0], points[i][2], r.lat, r.lon, r.h, &e, &n, &u);
            // Distance in three dimensions, so an error in height counts as much as one on the
            // ground.
            const double d = std::sqrt((e - enu[i][0]) * (e - enu[i][0]) + (n - enu[i][1]) * (n - enu[i][1])
                                       + (u - enu[i][2]) * (u - enu[i][2]));
            worst = std::max(worst, d);
            EXPECT_LT(d, kToleranceMetres) << "about " << r.lat << ", " << r.lon << " point " << i;
        }
    }
    report("geodeticToEnu", worst);
}
