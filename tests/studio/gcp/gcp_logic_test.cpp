// The control-point editor's rules without its widgets: the column guess of a surveyor's text,
// the photographs' positions and flight height, the ranking of candidate photographs and the
// plausibility findings.
#include "gcp/gcp_candidates.h"
#include "gcp/gcp_column_guess.h"
#include "gcp/gcp_image_geo.h"
#include "gcp/gcp_plausibility.h"

#include "scene/geodesy.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>

namespace {

// Marks a value a photograph does not have, such as a missing altitude or position. It compares
// unequal even to itself, so the checks use std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The common origin of this file's local coordinates. Points, photograph positions and cameras are
// all built around it, so east 0, north 0 is the same place in each of them.
constexpr double kLat0 = 22.55;
constexpr double kLon0 = 114.05;

// The file is closed when f goes out of scope, so its bytes are on disk before the code under test
// opens it. Parent directories are not created; the caller makes them first.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Uses EXPECT because a function that returns a value cannot use ASSERT. Unreadable or invalid
// JSON comes back as an empty object.
QJsonObject readObject(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(f.readAll()).object();
}

// A geographic point whose local east/north about (kLat0, kLon0) is (east, north) to 1e-6 m.
GcpPoint pointAt(double east, double north, double alt = 0)
{
    // A first guess with rounded metres per degree; a north of 1100 m starts 0.01 degrees above
    // the origin. The loop then removes the error.
    double lat = kLat0 + north / 110000.0;
    double lon = kLon0 + east / 100000.0;
    for (int i = 0; i < 20; ++i) {
        double e = 0, n = 0, u = 0;
        geodeticToEnu(lat, lon, 0, kLat0, kLon0, 0, &e, &n, &u);
        // Converts the remaining error in metres to degrees and adds it. The divisors need only be
        // close to the true metres per degree at this latitude, because each round measures the
        // error afresh.
        lat += (north - n) / 110574.0;
        lon += (east - e) / 102800.0;
    }
    GcpPoint p;
    p.id = QStringLiteral("P");
    // In a geographic system east holds the longitude and north the latitude, both in degrees.
    // Exchanging them here would put the point far from the origin.
    p.east = lon;
    p.north = lat;
    p.alt = alt;
    return p;
}

// The image positions are metres from the centroid. The ground height is left at its default, so a
// test of the height rule sets it itself.
GeoStats statsAtOrigin(const QList<QPointF>& imageLocal, double flightHeight = 100)
{
    GeoStats s;
    s.centroidValid = true;
    s.centroidLat = kLat0;
    s.centroidLon = kLon0;
    s.imageLocal = imageLocal;
    s.flightHeight = flightHeight;
    return s;
}

// Nadir photos 100 m above the ground at local (x, 0); 1000 x 800 px, focal 1000 px.
scene::AtResult nadirBlock(const QList<double>& xs)
{
    // The cameras share one size and focal length. A ground point at 0 seen from x = 30 and 100 m
    // up lies at u = 500 + 1000 * (-30 / 100) = 200, which is 300 pixels left of the image centre.
    scene::AtResult at;
    scene::AtPhotogroup g;
    g.width = 1000;
    g.height = 800;
    g.focalPx = 1000;
    g.cx = 500;
    g.cy = 400;
    at.photogroups = {g};
    for (int i = 0; i < xs.size(); ++i) {
        scene::AtPhoto p;
        p.id = i;
        p.imagePath = QStringLiteral("/flight/TS_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        p.centre[0] = xs[i];
        p.centre[2] = 100;
        // Turns the camera to look straight down: x is kept while y and z change sign, so a ground
        // point 100 m below has a depth of +100.
        const double R[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
        std::copy(R, R + 9, p.rotation);
        p.valid = true;
        at.photos.append(p);
    }
    at.origin[0] = kLat0;
    at.origin[1] = kLon0;
    at.hasOrigin = true;
    // Comes after the last photograph is added, so that the index covers the whole list.
    at.indexPhotos();
    return at;
}

// Lists the paths in block order, which the rankings below take as the project order.
QStringList paths(const scene::AtResult& at)
{
    QStringList out;
    for (const auto& p : at.photos)
        out << p.imagePath;
    return out;
}

} // namespace

TEST(GcpColumnGuess, Table)
{
    struct Case {
        const char* name;
        QStringList lines;
        int skip, east, north, alt, columns;
    };
    // A header with four words already counts as a line of columns, so nothing is skipped. A
    // second column of six digits is taken for a code and shifts the coordinates by one, while
    // 10a203 shifts nothing. With three columns no line qualifies: all three are skipped and the
    // column count falls back to 4.
    const Case cases[] = {
        {"four-word header", {"name,east,north,height", "P1,500100.1,2494000.2,12.5"}, 0, 1, 2, 3, 4},
        {"code of six digits", {"P1,100203,500100.1,2494000.2,12.5"}, 0, 2, 3, 4, 5},
        {"code with letters", {"P1,10a203,500100.1,2494000.2,12.5"}, 0, 1, 2, 3, 5},
        {"two title lines", {"CONTROL", "2026", "P1 500100.1 2494000.2 12.5", "P2 500200 2494100 13"}, 2, 1, 2, 3, 4},
        {"three columns", {"P1 1 2", "P2 3 4", "P3 5 6"}, 3, 1, 2, 3, 4},
    };
    for (const Case& c : cases) {
        const GcpColumnGuess g = guessGcpColumns(c.lines);
        EXPECT_EQ(g.mapping.skipLines, c.skip) << c.name;
        EXPECT_EQ(g.mapping.nameColumn, 0) << c.name;
        EXPECT_EQ(g.mapping.eastColumn, c.east) << c.name;
        EXPECT_EQ(g.mapping.northColumn, c.north) << c.name;
        EXPECT_EQ(g.mapping.altColumn, c.alt) << c.name;
        EXPECT_EQ(g.columnCount, c.columns) << c.name;
    }
    QStringList thirty;
    for (int i = 0; i < 30; ++i)
        thirty << "x";
    // None of the thirty lines has enough columns, and the number of skipped lines stops at 20.
    EXPECT_EQ(guessGcpColumns(thirty).mapping.skipLines, 20);
}

TEST(GcpImageGeo, MedianAndFlightHeight)
{
    // The values need not be sorted. An even count gives the mean of the two middle ones, here (2
    // + 3) / 2 = 2.5, and an empty list gives NaN.
    EXPECT_TRUE(std::isnan(medianOf({})));
    EXPECT_EQ(medianOf({3, 1, 2}), 2);
    EXPECT_EQ(medianOf({4, 1, 3, 2}), 2.5);

    auto geoWith = [](double alt, double relAlt) {
        scene::ImageGeo g;
        g.lat = kLat0;
        g.lon = kLon0;
        g.alt = alt;
        g.relAlt = relAlt;
        g.valid = true;
        return g;
    };
    struct Case {
        const char* name;
        QList<double> relAlts;
        double alt;
        QList<double> controlHeights;
        double flightHeight;
    };
    // Relative altitudes come first: the median of 3, 120, 121 and 2500 is 120.5, so the outliers
    // do not count, and a median of 12 is raised to 30. Without them the altitude less the control
    // height is used, 180 - 30 = 150. A difference of 15 is not raised but leaves the default of
    // 100, while 1800 is cut to 1500.
    const Case cases[] = {
        {"relative altitudes 3/120/121/2500", {3, 120, 121, 2500}, kNaN, {}, 120.5},
        {"relative median 12 clamps to 30", {12}, kNaN, {}, 30},
        {"altitude 180 over control points at 30", {kNaN}, 180, {30}, 150},
        {"a difference of 15 keeps 100", {kNaN}, 45, {30}, 100},
        {"a difference of 1800 clamps to 1500", {kNaN}, 1830, {30}, 1500},
    };
    for (const Case& c : cases) {
        QList<scene::ImageGeo> geo;
        for (double r : c.relAlts)
            geo.append(geoWith(c.alt, r));
        GeoStats s;
        computeGeoStats(geo, int(geo.size()), c.controlHeights, s);
        ASSERT_TRUE(s.centroidValid) << c.name;
        EXPECT_DOUBLE_EQ(s.flightHeight, c.flightHeight) << c.name;
    }
    // Ground height: the photographs' altitude less the flight height.
    GeoStats s;
    computeGeoStats({geoWith(220, 120)}, 1, {}, s);
    EXPECT_DOUBLE_EQ(s.groundHeight, 100);
    // No valid position: the heights keep their values.
    GeoStats keep;
    keep.flightHeight = 77;
    computeGeoStats({scene::ImageGeo()}, 1, {}, keep);
    EXPECT_FALSE(keep.centroidValid);
    EXPECT_EQ(keep.flightHeight, 77);
    // value(0) on an empty list would give (0, 0), so finding NaN also proves that the photograph
    // without a position still has its entry. Indices thus keep matching the photographs.
    EXPECT_TRUE(std::isnan(keep.imageLocal.value(0).x()));
}

TEST(GcpImageGeo, CacheMembersPosOverridesAndCancel)
{
    QTemporaryDir dir;
    const QString cacheFile = dir.filePath("cache/image_gps.json");
    QDir().mkpath(dir.filePath("cache"));
    const QStringList photos = {dir.filePath("TS_0001.JPG"), dir.filePath("TS_0002.JPG"), dir.filePath("TS_0003.JPG"),
                                dir.filePath("TS_0004.JPG")};
    QJsonObject cache;
    // An entry holds latitude, longitude, altitude and relative altitude, with null for a missing
    // value. The second photograph has only an altitude: a complete entry, but not a valid
    // position.
    cache.insert(photos[0], QJsonArray{30.5, 114.2, QJsonValue(), QJsonValue()});
    cache.insert(photos[1], QJsonArray{QJsonValue(), QJsonValue(), 52.0, QJsonValue()});
    cache.insert(photos[2], QJsonArray{30.5, 114.2, 1.0});   // three elements: read again
    writeFile(cacheFile, QJsonDocument(cache).toJson());

    QList<scene::ImageGeo> geo = loadImageGeo(photos, cacheFile, {}, false, true, TmParams(), nullptr);
    ASSERT_EQ(geo.size(), 4);
    EXPECT_TRUE(geo[0].valid);
    EXPECT_TRUE(std::isnan(geo[0].alt));
    EXPECT_FALSE(geo[1].valid);
    EXPECT_EQ(geo[1].alt, 52.0);
    EXPECT_FALSE(geo[2].valid) << "the photograph does not exist, so EXIF gives nothing";
    const QJsonObject rewritten = readObject(cacheFile);
    EXPECT_EQ(rewritten.value(photos[2]).toArray().size(), 4);
    // A photograph that yielded nothing is stored as four nulls, a complete entry like any other.
    EXPECT_EQ(rewritten.value(photos[3]).toArray(), (QJsonArray{QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue()}));

    // POS in 4326 (matched whatever the case and separators) and in a Transverse Mercator system.
    const QString pos = dir.filePath("pos.json");
    // Writes the path with backslashes and in capitals, so the match succeeds only if both sides
    // are brought to the same form.
    QString other = photos[1];
    other.replace('/', '\\');
    writeFile(pos, QJsonDocument(QJsonObject{{"epsg", 4326},
                                             {"entries", QJsonArray{QJsonObject{{"image", other.toUpper()},
                                                                                {"x", 114.1}, {"y", 22.6}, {"z", 90}}}}})
                       .toJson());
    int epsg = 0;
    const PosTable table = readPosJson(pos, epsg);
    EXPECT_EQ(epsg, 4326);
    // The first flag goes with a POS table being supplied. The second is true for degrees and
    // false when x and y must be converted through the Transverse Mercator parameters. The POS
    // entry gives the second photograph the position its cache entry lacks.
    geo = loadImageGeo(photos, cacheFile, table, true, true, TmParams(), nullptr);
    EXPECT_TRUE(geo[1].valid);
    EXPECT_EQ(geo[1].lon, 114.1);
    EXPECT_EQ(geo[1].lat, 22.6);
    EXPECT_EQ(geo[1].alt, 90);
    TmParams tm;
    tm.lon0 = 114;
    tm.falseEasting = 500000;
    tm.ok = true;
    PosTable projected;
    // Takes the key from the table read above, because it is already in the form used for
    // matching. An easting equal to the false easting lies on the central meridian, and a northing
    // of 0 on the equator, hence 114 and 0.
    projected.insert(table.keys().first(), PosEntry{500000, 0, 5});
    geo = loadImageGeo(photos, cacheFile, projected, true, false, tm, nullptr);
    EXPECT_NEAR(geo[1].lon, 114, 1e-9);
    EXPECT_NEAR(geo[1].lat, 0, 1e-9);

    int keep = 1234;
    // A missing file gives an empty table and must leave the caller's EPSG code as it was.
    EXPECT_TRUE(readPosJson(dir.filePath("missing.json"), keep).isEmpty());
    EXPECT_EQ(keep, 1234);

    // Cancelled before the first photograph: nothing returned, the cache untouched.
    const QByteArray before = QJsonDocument(readObject(cacheFile)).toJson();
    // The flag is set before the call. The added new.jpg is not in the cache, so a load that ran
    // on regardless would have something to write and the comparison would fail.
    auto cancel = std::make_shared<std::atomic_bool>(true);
    EXPECT_TRUE(loadImageGeo(photos + QStringList{dir.filePath("new.jpg")}, cacheFile, {}, false, true, TmParams(), cancel).isEmpty());
    EXPECT_EQ(QJsonDocument(readObject(cacheFile)).toJson(), before);

    // A torn cache is rebuilt, never trusted.
    writeFile(cacheFile, "{\"" + photos[0].toUtf8() + "\": [30.5, 114");
    // The coordinates of the first photograph can still be made out in the cut text, yet they are
    // not used. The four files are looked up again, none exists, and four entries are written.
    geo = loadImageGeo(photos, cacheFile, {}, false, true, TmParams(), nullptr);
    EXPECT_FALSE(geo[0].valid);
    EXPECT_EQ(readObject(cacheFile).size(), 4);
}

TEST(GcpCandidates, WithATriangulationMarkedFirstThenByPixelDistance)
{
    // Photo x: 0 → centre, 30 → 300 px off, 50 → u = 0 (inside), -50 → u = 1000 = width (outside), 90 far.
    const scene::AtResult at = nadirBlock({90, 50, -50, 30, 0});
    GcpPoint p = pointAt(0, 0, 0);
    // Marks the photograph at x = 90, which does not see the point at all, so its first place in
    // the ranking can only come from the mark.
    p.observations.append(GcpObservation{at.photos[0].imagePath, 1, 1});
    GcpCrs crs;
    const QList<GcpCandidate> ranked = rankCandidates(&p, paths(at), at, crs, false, GeoStats());
    QStringList order;
    for (const GcpCandidate& c : ranked)
        order << QFileInfo(c.path).fileName() + ":" + QString::number(c.state);
    // The number after each name is the state: 0 marked, 1 candidate, 2 other. Candidates follow
    // by distance from the image centre: 0, 300 and 500 pixels.
    EXPECT_EQ(order, (QStringList{"TS_0000.JPG:0", "TS_0004.JPG:1", "TS_0003.JPG:1", "TS_0001.JPG:1", "TS_0002.JPG:2"}));
    EXPECT_NEAR(ranked[1].distance, 0, 1e-3);
    EXPECT_NEAR(ranked[2].distance, 300, 1e-3);
    EXPECT_NEAR(ranked[3].predicted.x(), 0, 1e-3);
    // The prediction falls at u = 1000, equal to the width. The left edge, u = 0, belongs to the
    // image and the right edge does not.
    EXPECT_FALSE(ranked[4].hasPrediction);
    EXPECT_EQ(candidateNote(ranked[1], false), QString());

    // A photograph the result does not hold gets no prediction.
    QStringList withStranger = paths(at);
    withStranger << "/flight/STRANGER.JPG";
    EXPECT_EQ(rankCandidates(&p, withStranger, at, crs, false, GeoStats()).last().path, "/flight/STRANGER.JPG");
}

TEST(GcpCandidates, WithoutATriangulationByGroundDistance)
{
    const QStringList photos = {"/f/TS_0001.JPG", "/f/TS_0002.JPG", "/f/TS_0003.JPG", "/f/TS_0004.JPG"};
    // A flight height of 100 m gives a search radius of 70 m. The first photograph, at 70.0, is
    // just out and the second, at 69.9, just in; the third has no position.
    const GeoStats stats = statsAtOrigin({QPointF(70.0, 0), QPointF(0, 69.9), QPointF(kNaN, kNaN), QPointF(500, 0)});
    GcpPoint p = pointAt(0, 0);
    // The path differs from the project's in case only and must still be recognised as the fourth
    // photograph.
    p.observations.append(GcpObservation{"/F/ts_0004.jpg", 1, 1});   // the far one, marked
    const scene::AtResult none;
    const QList<GcpCandidate> ranked = rankCandidates(&p, photos, none, GcpCrs(), true, stats);
    ASSERT_EQ(ranked.size(), 4);
    EXPECT_EQ(ranked[0].path, photos[3]);
    // A marked photograph shows its distance even at 500 m, far beyond the radius. One that is
    // neither marked nor a candidate shows its name alone.
    EXPECT_EQ(candidateText(ranked[0], candidateNote(ranked[0], true)), QStringLiteral("● TS_0004.JPG  500 m"));
    EXPECT_EQ(ranked[1].path, photos[1]);
    EXPECT_EQ(candidateText(ranked[1], candidateNote(ranked[1], true)), QStringLiteral("◎ TS_0002.JPG  70 m"));
    EXPECT_EQ(ranked[2].path, photos[0]);
    EXPECT_EQ(ranked[2].state, GcpCandidate::Other);
    EXPECT_EQ(candidateText(ranked[2], candidateNote(ranked[2], true)), QStringLiteral("TS_0001.JPG"));
    EXPECT_EQ(ranked[3].path, photos[2]);

    // No point: project order, nothing marked.
    const QList<GcpCandidate> plain = rankCandidates(nullptr, photos, none, GcpCrs(), true, stats);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(plain[i].path, photos[i]);

    // A geographic system with an east of 200: no position, project order for the unmarked.
    GcpPoint bad = p;
    bad.east = 200;
    const QList<GcpCandidate> unplaced = rankCandidates(&bad, photos, none, GcpCrs(), true, stats);
    // The mark still comes first. The others go back to project order, so the first photograph now
    // precedes the second, which led it while distances were known.
    EXPECT_EQ(unplaced[0].path, photos[3]);
    EXPECT_EQ(unplaced[1].path, photos[0]);
    EXPECT_EQ(unplaced[1].state, GcpCandidate::Other);

    EXPECT_EQ(candidateStatusText(false, GcpCrs(), true, stats),
              QStringLiteral("无空三成果：按 POS 地面距离筛选候选（航高约 100 m，半径 70 m）；先跑空三再刺点可获得精确预测"));
    // A system that is neither geographic nor given usable Transverse Mercator parameters cannot
    // be converted to local metres, so the text says marking is manual.
    GcpCrs lambert;
    lambert.isGeographic = false;
    EXPECT_EQ(candidateStatusText(false, lambert, true, stats),
              QStringLiteral("该投影暂不支持候选预测（仅支持 UTM / 高斯克吕格），刺点为纯手动"));
    EXPECT_EQ(candidateStatusText(false, GcpCrs(), false, stats), QStringLiteral("正在读取影像 POS…"));
    EXPECT_EQ(candidateStatusText(false, GcpCrs(), true, GeoStats()),
              QStringLiteral("影像无 GPS 且未导入 POS，无法筛选候选影像，刺点为纯手动"));
}

TEST(GcpPlausibility, Rules)
{
    const GeoStats stats = statsAtOrigin({QPointF(0, 0)});
    const GcpCrs geographic;

    // A photograph under the point keeps it inside the flight area.
    const GeoStats twoPhotos = statsAtOrigin({QPointF(0, 0), QPointF(0, 1999.999)});
    // The point is just under 2 km from the centroid of the photographs, which is the limit: at
    // 2000.1 m the finding below appears.
    EXPECT_TRUE(checkGcpPlausibility({pointAt(0, 1999.999)}, geographic, twoPhotos).lines.isEmpty());
    const GcpPlausibility far = checkGcpPlausibility({pointAt(0, 2000.1)}, geographic, stats);
    ASSERT_EQ(far.lines.size(), 1);
    EXPECT_EQ(far.lines[0], QStringLiteral("控制点重心与影像重心相距 2.0 km：坐标系可能选错，或东/北列反了"));
    EXPECT_TRUE(far.swapOffered);
    EXPECT_TRUE(far.outsideRows.contains(0)) << "greyed also when the swap is offered";

    // Flight height 100: 150 m from the nearest photograph is inside, 160 m is not.
    const GcpPoint near = pointAt(150, 0);
    const GcpPoint away = pointAt(-160, 0);
    double ne = 0, nn = 0, ae = 0, an = 0;
    // Asks the code itself for the local positions and places the photographs at exactly 150 m and
    // 160 m from them. Small errors in pointAt then cannot push the first point over the limit.
    ASSERT_TRUE(gcpPointToLocalEnu(near, geographic, stats, ne, nn));
    ASSERT_TRUE(gcpPointToLocalEnu(away, geographic, stats, ae, an));
    // Both photographs end up close to the origin, so neither is near enough to bring the second
    // point inside.
    const GeoStats photos = statsAtOrigin({QPointF(ne - 150, nn), QPointF(ae + 160, an)});
    const GcpPlausibility rows = checkGcpPlausibility({near, away}, geographic, photos);
    EXPECT_FALSE(rows.outsideRows.contains(0));
    EXPECT_EQ(rows.outsideRows.value(1), QStringLiteral("航区外：到最近影像地面点 160 m"));
    EXPECT_EQ(rows.lines, QStringList{QStringLiteral("1 个点位于航区外（表格中标灰），无可刺影像")});

    GeoStats ground = stats;
    ground.groundHeight = 20;
    // With the ground at 20 m, a control height of 120 differs by 100 and is accepted, while 170
    // differs by 150 and is reported.
    EXPECT_TRUE(checkGcpPlausibility({pointAt(0, 0, 120)}, geographic, ground).lines.isEmpty());
    EXPECT_EQ(checkGcpPlausibility({pointAt(0, 0, 170)}, geographic, ground).lines,
              QStringList{QStringLiteral("控制点高程中值 170.0 m 与影像推算地面高 20.0 m 相差较大：高程列可能选错（若为 85 高程与椭球高之差则可忽略）")});

    // Projected coordinates under a geographic system: rule 1 alone.
    GcpPoint projected;
    projected.east = 510000;
    projected.north = 2494000;
    EXPECT_EQ(checkGcpPlausibility({projected, projected}, geographic, stats).lines,
              QStringList{QStringLiteral("2 个点的坐标超出经纬度范围：控制点/成果坐标系应改为对应的投影坐标系（如 CGCS2000 / 3° 带高斯克吕格）")});

    // A projection that is not Transverse Mercator: rule 2 alone, no greyed rows.
    GcpCrs lambert;
    lambert.isGeographic = false;
    const GcpPlausibility notTm = checkGcpPlausibility({projected}, lambert, stats);
    EXPECT_EQ(notTm.lines, QStringList{QStringLiteral("当前投影不是横轴墨卡托类，无法做坐标合理性检查与候选筛选")});
    EXPECT_TRUE(notTm.outsideRows.isEmpty());

    EXPECT_TRUE(checkGcpPlausibility({}, geographic, stats).lines.isEmpty());
}

// A point not yet given coordinates (a new one, at 0, 0) or lying outside the block is looked for
// on no photograph: projected through the globe it would land in every one of them.
TEST(GcpCandidates, APointWithoutCoordinatesOrOutsideTheBlockHasNoCandidates)
{
    // Cameras and photograph positions describe the same three places, so a case can use either
    // source and be judged against the same block.
    const scene::AtResult at = nadirBlock({0, 30, 60});
    const GeoStats stats = statsAtOrigin({QPointF(0, 0), QPointF(30, 0), QPointF(60, 0)});
    GcpPoint unset;
    unset.id = QStringLiteral("GCP1");
    GcpPoint marked = unset;
    marked.observations.append(GcpObservation{at.photos[2].imagePath, 5, 5});
    // The central meridian passes through the origin, so the projected system is usable. The point
    // is refused for its coordinates of 0, 0 and not for the system.
    GcpCrs utm;
    utm.isGeographic = false;
    utm.tm.ok = true;
    utm.tm.lon0 = kLon0;
    utm.tm.falseEasting = 500000;
    GcpPoint outsideRange = pointAt(0, 0);
    outsideRange.north = 95;
    struct Case {
        const char* what;
        GcpPoint point;
        GcpCrs crs;
        bool geoLoaded;
        GeoStats stats;
        QString reason;
    };
    // Distances run to the nearest photograph, at x = 60. By positions, 400 - 60 gives 340. By
    // cameras the height of 100 m counts as well: the root of 2940² + 100² is about 2942. An empty
    // reason means the point can be placed.
    const QList<Case> cases = {
        {"new point, with a triangulation", unset, GcpCrs(), false, GeoStats(),
         QStringLiteral("该点尚未设置坐标：填写东/北坐标后列出候选影像")},
        {"new point, projected system", unset, utm, true, stats, QStringLiteral("该点尚未设置坐标：填写东/北坐标后列出候选影像")},
        {"marks kept, still no candidates", marked, GcpCrs(), true, stats,
         QStringLiteral("该点尚未设置坐标：填写东/北坐标后列出候选影像")},
        {"latitude out of range", outsideRange, GcpCrs(), true, stats,
         QStringLiteral("该点坐标超出当前坐标系范围：无候选影像（请检查坐标或坐标系）")},
        {"outside the block by the positions", pointAt(400, 0), GcpCrs(), true, stats,
         QStringLiteral("该点距最近影像 340 m，位于航区外：无候选影像（请检查坐标或坐标系）")},
        {"outside the block by the cameras", pointAt(3000, 0), GcpCrs(), false, GeoStats(),
         QStringLiteral("该点距最近影像 2942 m，位于航区外：无候选影像（请检查坐标或坐标系）")},
        {"inside the block", pointAt(100, 0), GcpCrs(), true, stats, QString()},
        {"near the cameras", pointAt(40, 0), GcpCrs(), false, GeoStats(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stated reason and the ranking are checked on the same input, because the two must
        // agree: a point with a reason may have no candidate and no predicted position.
        EXPECT_EQ(gcpPointUnplaceableReason(c.point, c.crs, at, c.geoLoaded, c.stats), c.reason);
        const QList<GcpCandidate> ranked = rankCandidates(&c.point, paths(at), at, c.crs, c.geoLoaded, c.stats);
        int candidates = 0, predicted = 0;
        for (const GcpCandidate& r : ranked) {
            candidates += r.state == GcpCandidate::Candidate;
            predicted += r.hasPrediction;
        }
        if (c.reason.isEmpty()) {
            EXPECT_GT(candidates, 0);
        } else {
            EXPECT_EQ(candidates, 0);
            EXPECT_EQ(predicted, 0);
            // Marks outlast the loss of candidates: a photograph already marked still leads the
            // list when the point itself cannot be placed.
            EXPECT_EQ(ranked[0].state, c.point.observations.isEmpty() ? GcpCandidate::Other : GcpCandidate::Marked);
        }
    }
}
