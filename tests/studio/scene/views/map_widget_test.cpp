// The map view: GCJ-02 shift, tile URLs and hosts, the tile key, requests against a tile server
// on loopback (one per key, the User-Agent, a 404 asked again, the disk cache once the server
// is gone), the pyramid descriptor, local pyramids across levels, the memory cache under a
// frame larger than its bound, fitting and wheel zoom.
#include "scene/views/map_tile_key.h"
#include "scene/views/map_tiles.h"
#include "scene/views/map_widget.h"

#include "ground_products.h"
#include "map_tile_server.h"
#include "support/stand_in_survey_area.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWheelEvent>

#include <cmath>
#include <memory>

namespace {

// Checks the map by what it ends up showing: a test writes the tile hosts to the settings, builds
// a map, drives it with wheel events or setters, then reads zoom, centre and pixels. grab()
// renders the widget at once, so a paint both draws the tiles at hand and asks for those still
// wanted, and several waits poll by painting. Hosts are set before each map is built. The shift,
// URL and key functions are tested without a widget. A pixel equal to kBackground means that no
// tile has been drawn there.
const QRgb kBackground = qRgb(24, 28, 35);

// Every map in these tests talks to loopback only: a test server, or a port nothing listens on.
void pointHostsAt(const QString& mirrorPattern, const QString& osm)
{
    // The values outlive this object, and sync() writes them out, so a map built afterwards finds
    // them. The %1 in the mirror pattern is the slot for the mirror number.
    QSettings s(QStringLiteral("Tessaly"), QStringLiteral("Tessaly"));
    s.setValue("map/gaodeImageryHost", mirrorPattern);
    s.setValue("map/gaodeRoadHost", mirrorPattern);
    s.setValue("map/osmHost", osm);
    s.sync();
}

void pointHostsNowhere()
{
    pointHostsAt(QStringLiteral("http://127.0.0.%1:1"), QStringLiteral("http://127.0.0.1:1"));
}

// source is both the combo index and the number mapTileUrl takes: 0 and 1 use the two Gaode hosts,
// 2 the OpenStreetMap host. The map is returned without being shown, so it paints when a test
// grabs it.
std::unique_ptr<MapWidget> makeMap(int source, QSize size = {512, 512})
{
    auto map = std::make_unique<MapWidget>();
    map->resize(size);
    map->findChild<QComboBox*>("mapSourceCombo")->setCurrentIndex(source);
    return map;
}

// A delta of 120 is one wheel notch and changes the zoom by one level. sendEvent delivers before
// it returns, so zoom() and centre() can be read straight after the call.
void wheel(MapWidget& map, QPointF at, int delta)
{
    QWheelEvent e(at, map.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&map, &e);
}

// Renders a full paint on each call, even for a map that was never shown. Calling it in a wait
// therefore also gives the map the paints it needs to pick up new tiles.
QRgb centrePixel(MapWidget& map)
{
    return map.grab().toImage().pixel(map.width() / 2, map.height() / 2);
}

// Creates the missing parent folders first, because save() does not. A failure comes back as false
// for the caller to assert on.
bool writePng(const QString& path, QRgb colour, int size = 4)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QDir().mkpath(QFileInfo(path).path());
    return image.save(path, "PNG");
}

void writeDescriptor(const QString& folder, const QJsonArray& box, const QJsonArray& range)
{
    QDir().mkpath(folder);
    // ASSERT_TRUE leaves only this helper: a failed write marks the test as failed, but the
    // calling test runs on. The box is ordered west, south, east, north.
    ASSERT_TRUE(testing_support::writeFile(folder + "/2d_tile.json",
                                           QJsonDocument(QJsonObject{{"bounding_box", box}, {"level_range", range}}).toJson()));
}

TEST(MapGcj02, ShiftsInsideChinaAndLeavesTheRestAlone)
{
    const scene::LatLon beijing = wgs84ToGcj02(39.9, 116.4);
    EXPECT_TRUE(beijing.valid);
    // 5e-6 degrees is half a unit in the fifth decimal, the last one given in the expected values.
    EXPECT_NEAR(beijing.lat, 39.90140, 5e-6);
    EXPECT_NEAR(beijing.lon, 116.40624, 5e-6);
    const scene::LatLon europe = wgs84ToGcj02(50, 10);
    // Compared exactly, since outside China the input must come back untouched and not merely
    // shifted by a tiny amount.
    EXPECT_EQ(europe.lat, 50);
    EXPECT_EQ(europe.lon, 10);
    EXPECT_TRUE(std::isnan(wgs84ToGcj02(std::nan(""), 116.4).lat));
}

TEST(MapTileUrls, SourcesMirrorsAndHosts)
{
    MapTileHosts hosts;
    hosts.gaodeImagery = "http://127.0.0.%1:8080";
    hosts.gaodeRoads = "https://road%1.test:9443";
    hosts.openStreetMap = "http://127.0.0.1:8081";
    struct Case {
        int source, z, x, y;
        const char* url;
    } cases[] = {
        {0, 5, 3, 2, "http://127.0.0.2:8080/appmaptile?style=6&x=3&y=2&z=5"},
        {0, 5, 4, 4, "http://127.0.0.1:8080/appmaptile?style=6&x=4&y=4&z=5"},
        {0, 2, 0, 3, "http://127.0.0.4:8080/appmaptile?style=6&x=0&y=3&z=2"},
        {1, 18, 10, 0, "https://road3.test:9443/appmaptile?lang=zh_cn&size=1&scale=1&style=8&x=10&y=0&z=18"},
        {2, 7, 100, 45, "http://127.0.0.1:8081/7/100/45.png"},
    };
    // The mirror is (x + y) % 4 + 1: tile 3,2 gives 5 % 4 + 1 = 2, tile 4,4 gives 1 and tile 0,3
    // gives 4. Source 2 has a single host, so its URL has no mirror number.
    for (const Case& c : cases)
        EXPECT_EQ(mapTileUrl(hosts, c.source, c.z, c.x, c.y), QString::fromLatin1(c.url)) << c.source << " " << c.x;

    const MapTileHosts defaults;
    EXPECT_EQ(mapTileUrl(defaults, 0, 3, 1, 1), "https://webst03.is.autonavi.com/appmaptile?style=6&x=1&y=1&z=3");
    EXPECT_EQ(mapTileUrl(defaults, 2, 3, 1, 1), "https://tile.openstreetmap.org/3/1/1.png");

    // A host setting cannot smuggle a path, credentials or another scheme into the request.
    for (const char* bad : {"ftp://127.0.0.1", "http://127.0.0.1/evil?x=", "http://user:pw@127.0.0.1", "127.0.0.1",
                            "file:///etc/passwd", ""}) {
        hosts.openStreetMap = QString::fromLatin1(bad);
        // A refused host yields an empty URL; it does not fall back to the default host.
        EXPECT_TRUE(mapTileUrl(hosts, 2, 1, 0, 0).isEmpty()) << bad;
    }
}

TEST(MapTileKeyHash, DeepZoomKeysFoldUnsignedAndStayDistinct)
{
    const quint64 all = 0x3FFFFFF;
    const MapTileKey deep{19, int(all), int(all), 101};
    // y fills bits 0 to 25, x starts at bit 26, and zoom mixed with source starts at bit 52. With
    // all 26 bits of x set, the shifted value needs 52 bits, so the fold has to widen x to 64 bits
    // before shifting.
    EXPECT_EQ(foldMapTileKey(deep), (quint64(19 ^ (101 << 6)) << 52) ^ (all << 26) ^ all);

    QSet<MapTileKey> keys;
    for (int source : {0, 1, 2, 100, 101})
        for (int z : {18, 19})
            for (int i = 0; i < 50; ++i)
                keys.insert(MapTileKey{z, (1 << z) - 1 - i, i * 977, source});
    // 5 sources, 2 zooms and 50 tiles make 500 keys. The set would come out smaller if equality
    // ignored one of the fields that tell them apart.
    EXPECT_EQ(keys.size(), 5 * 2 * 50);
    EXPECT_NE(qHash(MapTileKey{19, 1, 2, 0}), qHash(MapTileKey{18, 1, 2, 0}));
}

TEST(MapNetwork, OneRequestPerKeyWithUserAgentFromItsMirror)
{
    MapTileServer server(4);
    ASSERT_TRUE(server.ok());
    pointHostsAt(server.mirrorPattern(), server.origin());
    auto map = makeMap(0);
    map->grab();
    map->grab();  // before any reply: nothing is asked twice
    // The wait runs the event loop, which lets replies arrive, and paints on each poll. These
    // extra paints must not repeat a request either, which the loop below checks by path.
    ASSERT_TRUE(QTest::qWaitFor([&] { return centrePixel(*map) != kBackground; }, 30000));
    map->grab();

    ASSERT_FALSE(server.requests.isEmpty());
    QSet<QString> seen;
    for (const TileRequest& r : server.requests) {
        EXPECT_FALSE(seen.contains(r.path)) << r.path.toStdString();
        seen.insert(r.path);
        EXPECT_EQ(r.userAgent, "Tessaly/0.2 (Qt)");
        const QUrlQuery q(QUrl(r.path).query());
        // Style 6 belongs to source 0, so this also shows that no road tile was requested.
        ASSERT_EQ(q.queryItemValue("style"), "6");
        EXPECT_EQ(q.queryItemValue("z"), "4");
        const int mirror = (q.queryItemValue("x").toInt() + q.queryItemValue("y").toInt()) % 4 + 1;
        EXPECT_EQ(r.host, QStringLiteral("127.0.0.%1").arg(mirror)) << r.path.toStdString();
    }
}

TEST(MapNetwork, MissingTileIsAskedAgainAtTheNextPaint)
{
    MapTileServer server;
    ASSERT_TRUE(server.ok());
    const QString missing = "/4/12/6.png";  // the tile under the centre at the start view
    server.missing = {missing};
    pointHostsAt(QStringLiteral("http://127.0.0.1:1"), server.origin());
    auto map = makeMap(2);
    map->grab();
    // This wait does not paint, so both counts come from the single grab above. The neighbour 11,6
    // is the control: it is served normally while 12,6 gets the 404.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count(missing) == 1 && server.count("/4/11/6.png") == 1; }, 30000));
    // The failed reply itself schedules nothing; the next paint that needs the square asks again.
    ASSERT_TRUE(QTest::qWaitFor([&] { map->grab(); return server.count(missing) >= 2; }, 30000));
    // The repeated paints asked again only for the failed square; the neighbour's tile had arrived
    // and was kept.
    EXPECT_EQ(server.count("/4/11/6.png"), 1);
    EXPECT_EQ(centrePixel(*map), kBackground);
}

TEST(MapNetwork, DiskCacheServesTilesOnceTheServerIsGone)
{
    MapTileServer server;
    ASSERT_TRUE(server.ok());
    pointHostsAt(QStringLiteral("http://127.0.0.1:1"), server.origin());
    const QRgb colour = MapTileServer::colourFor("/4/12/6.png");
    {
        // The inner scope destroys the first map before the server stops, so the second map has to
        // find the tile without its help.
        auto map = makeMap(2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return centrePixel(*map) == colour; }, 30000));
    }
    EXPECT_TRUE(QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/maptiles").exists());
    // The hosts stay as they were, so the fresh map builds the same URLs and only the source of
    // the bytes differs.
    server.stop();  // no new connection is accepted from here on
    auto fresh = makeMap(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return centrePixel(*fresh) == colour; }, 30000));
}

TEST(MapPyramid, DescriptorCases)
{
    pointHostsNowhere();
    QTemporaryDir dir;
    const QJsonArray box{10.0, 50.0, 10.01, 50.01};
    struct Case {
        const char* name;
        QJsonArray box, range;
        bool dom, dsm;
        bool valid;
        QStringList items;
        bool comboShown;
    } cases[] = {
        {"five-entry box", QJsonArray{10.0, 50.0, 10.01, 50.01, 0}, QJsonArray{10, 12}, true, false, false, {}, false},
        {"reversed range", box, QJsonArray{14, 12}, true, false, false, {}, false},
        {"levels past 30", box, QJsonArray{10, 40}, true, false, false, {}, false},
        {"dsm only", box, QJsonArray{10, 12}, false, true, true, {"DSM 切片"}, false},
        {"dom and dsm", box, QJsonArray{10, 12}, true, true, true, {"DOM 切片", "DSM 切片"}, true},
    };
    for (const Case& c : cases) {
        const QString dom = dir.filePath(QString::fromLatin1(c.name) + "/dom");
        const QString dsm = dir.filePath(QString::fromLatin1(c.name) + "/dsm");
        // The DOM folder's descriptor serves both; with only a DSM folder its own is read.
        writeDescriptor(c.dom ? dom : dsm, c.box, c.range);
        // The DSM folder gets a broken descriptor, with two box entries and one level. The case
        // can only pass if the DOM folder's descriptor is the one used.
        if (c.dom && c.dsm)
            writeDescriptor(dsm, QJsonArray{1, 2}, QJsonArray{1});
        auto map = makeMap(2);
        map->setTileDirs(c.dom ? dom : QString(), c.dsm ? dsm : QString());
        auto* combo = map->findChild<QComboBox*>("mapLayerCombo");
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        EXPECT_EQ(items, c.items) << c.name;
        // isHidden() is used because isVisible() would be false for any child of a map that is not
        // shown, whatever the map decided. The combo appears only when there are two layers to
        // choose from.
        EXPECT_EQ(!combo->isHidden(), c.comboShown) << c.name;
        EXPECT_EQ(!map->findChild<QCheckBox*>("mapOverlayCheck")->isHidden(), c.valid) << c.name;
        // 4 is the start zoom. The valid box is 0.01 degrees wide and needs a much deeper zoom, so
        // an unchanged 4 means that no fit took place.
        EXPECT_EQ(map->zoom() != 4, c.valid) << c.name << ": only a valid pyramid refits";
    }
}

TEST(MapPyramid, LevelsOutsideTheRangeAreDrawnFromTheNearestLevel)
{
    pointHostsNowhere();
    QTemporaryDir dir;
    const double west = 10.0, south = 50.0, east = 10.01, north = 50.01;
    writeDescriptor(dir.path(), QJsonArray{west, south, east, north}, QJsonArray{10, 18});
    const double midLon = (west + east) / 2, midLat = (south + north) / 2;
    const auto tileOf = [&](int z) {
        const int n = 1 << z;
        return QPoint(int(std::floor((midLon + 180) / 360 * n)), int(std::floor(latToTileY(midLat, z))));
    };
    const QPoint t10 = tileOf(10), t18 = tileOf(18);
    // Only the tiles under the box's middle exist, one at each end of the range, in different
    // colours. The centre pixel thus tells which level was drawn.
    ASSERT_TRUE(writePng(dir.filePath(QStringLiteral("10/%1/%2.png").arg(t10.x()).arg(t10.y())), qRgb(250, 0, 0)));
    ASSERT_TRUE(writePng(dir.filePath(QStringLiteral("18/%1/%2.png").arg(t18.x()).arg(t18.y())), qRgb(0, 250, 0)));

    auto map = makeMap(2, {400, 300});
    map->setTileDirs(dir.path(), {});
    const QPointF middle(200, 150);
    // Zooming about the widget's middle leaves the centre on the box. This matters at zoom 5,
    // where a level 10 tile is only 256 / 32 = 8 px wide.
    while (map->zoom() > 5)
        wheel(*map, middle, -120);
    ASSERT_EQ(map->zoom(), 5);
    QRgb p = centrePixel(*map);
    EXPECT_GT(qRed(p), 200) << "level 10 scaled down";
    EXPECT_LT(qGreen(p), 60);
    while (map->zoom() < 19)
        wheel(*map, middle, 120);
    p = centrePixel(*map);
    EXPECT_GT(qGreen(p), 200) << "level 18 scaled up";
    EXPECT_LT(qRed(p), 60);
}

TEST(MapPyramid, StandInDomAndDsmPyramidsFitAndDraw)
{
    pointHostsNowhere();
    QTemporaryDir work;
    const corva::GroundArea area = testing_support::standInSurveyArea();
    std::string error;
    ASSERT_TRUE(corva::writeDomTiles(area, work.path().toStdString(), {}, &error)) << error;
    ASSERT_TRUE(corva::writeDsmTiles(area, work.path().toStdString(), {}, &error)) << error;

    auto map = makeMap(2, {640, 480});
    map->setTileDirs(work.filePath("output/images/domtile"), work.filePath("output/images/dsmtile"));
    auto* layers = map->findChild<QComboBox*>("mapLayerCombo");
    ASSERT_EQ(layers->count(), 2);
    EXPECT_FALSE(layers->isHidden());
    EXPECT_GT(map->zoom(), 10);
    const QRgb dom = centrePixel(*map);
    EXPECT_NE(dom, kBackground);
    // Index 1 is the DSM layer. The next grab must already show it, as there is no wait between
    // the switch and the read.
    layers->setCurrentIndex(1);
    const QRgb dsm = centrePixel(*map);
    EXPECT_NE(dsm, kBackground);
    EXPECT_NE(dsm, dom) << "the DSM layer is read from its own folder";
}

// A map whose frame needs more local tiles than the memory cache holds still fills in, and
// the paints stop once it has.
struct CountingMap : MapWidget {
    int paints = 0;
    void paintEvent(QPaintEvent* e) override
    {
        // Counts paints caused by grab() as well as those from the event loop, so a count is only
        // comparable over a stretch without grabs.
        ++paints;
        MapWidget::paintEvent(e);
    }
};

TEST(MapMemoryCache, FrameLargerThanTheBoundKeepsItsTilesAndSettles)
{
    pointHostsNowhere();
    QTemporaryDir dir;
    const int z = 10, cols = 40, rows = 30, x0 = 520, y0 = 330;  // 1,200 tiles of 8 px at zoom 5
    for (int y = y0; y < y0 + rows; ++y)
        for (int x = x0; x < x0 + cols; ++x)
            ASSERT_TRUE(writePng(dir.filePath(QStringLiteral("%1/%2/%3.png").arg(z).arg(x).arg(y)), qRgb(250, 0, 0), 2));
    // Tile rows grow southwards, so the south edge comes from y0 + rows and the north edge from
    // y0. Taking 1e-9 off the east edge keeps it inside column 559 instead of on the border with
    // column 560, which has no files.
    writeDescriptor(dir.path(),
                    QJsonArray{tileXToLon(x0, z), tileYToLat(y0 + rows, z), tileXToLon(x0 + cols, z) - 1e-9,
                               tileYToLat(y0, z)},
                    QJsonArray{z, z});

    CountingMap map;
    map.resize(cols * 8, rows * 8);
    map.findChild<QComboBox*>("mapSourceCombo")->setCurrentIndex(2);
    map.setTileDirs(dir.path(), {});
    const QPointF middle(map.width() / 2.0, map.height() / 2.0);
    // The fit may settle on either side of 5, so the loop steps in whichever direction is needed.
    // At zoom 5 the 40 x 30 tiles of 8 px cover the 320 x 240 widget.
    while (map.zoom() != 5)
        wheel(map, middle, map.zoom() > 5 ? -120 : 120);
    // This map is really shown, because Qt ignores update() on a hidden widget and the test is
    // about the paints the map schedules for itself.
    map.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&map));

    // Takes one sample per 8 px tile, near its middle: 44 is 5 x 8 + 4. A single tile missing from
    // the sampled area makes it false.
    const auto allRed = [&] {
        const QImage image = map.grab().toImage();
        // Below the combo boxes and above the attribution line.
        for (int y = 44; y < image.height() - 24; y += 8)
            for (int x = 4; x < image.width(); x += 8)
                if (qRed(image.pixel(x, y)) < 200)
                    return false;
        return true;
    };
    const bool filled = QTest::qWaitFor(allRed, 60000);
    // Saved before the assertion, so a failed run leaves its picture too.
    map.grab().save(testing_support::buildDir() + "/map_large_frame.png");
    ASSERT_TRUE(filled) << map.zoom() << " " << map.paints;
    // One frame now draws all 1,200 tiles from memory, and no paint asks for another.
    const int settled = map.paints;
    QTest::qWait(300);
    // Allows for a paint or two already queued. A map that kept reloading dropped tiles would go
    // on painting through the 300 ms.
    EXPECT_LE(map.paints - settled, 2);
    EXPECT_TRUE(allRed());
}

TEST(MapFit, OneMarkerFitsAtNineteenAndAnEmptyListChangesNothing)
{
    pointHostsNowhere();
    auto map = makeMap(2, {800, 600});
    const QPointF start = map->centre();
    map->setMarkers({});
    EXPECT_EQ(map->zoom(), 4);
    EXPECT_EQ(map->centre(), start);

    // The second marker is marked invalid and must be skipped; counting 0,0 would stretch the fit
    // over 117 degrees of longitude and lower the zoom.
    map->setMarkers({scene::LatLon{36.1, 117.0, true}, scene::LatLon{0, 0, false}});
    EXPECT_EQ(map->zoom(), 19);
    // The expected position is unshifted: on source 2 a marker inside China stays at its WGS-84
    // place.
    const QPointF world = lonLatToWorldAt(117.0, 36.1, 19);
    EXPECT_NEAR(map->centre().x(), world.x(), 1e-6);
    EXPECT_NEAR(map->centre().y(), world.y(), 1e-6);

    map->setMarkers({scene::LatLon{-60, -170, true}, scene::LatLon{70, 170, true}});
    // At zoom 2 the world is 1024 px wide, so the markers lie about 967 px apart on an 800 px map.
    // The fit stops at 2 and does not go lower to show both.
    EXPECT_EQ(map->zoom(), 2);
}

TEST(MapWheel, ZoomsAboutThePointerAndStopsAtTheLimits)
{
    pointHostsNowhere();
    auto map = makeMap(2, {800, 600});
    const QPointF pointer(100, 50);
    const QPointF offset = pointer - QPointF(400, 300);
    // The world position under the pointer, in pixels at the current zoom. One level in doubles
    // world pixels, so this point must read twice as large while staying at the same offset from
    // the centre.
    const QPointF under = map->centre() + offset;
    wheel(*map, pointer, 120);
    EXPECT_EQ(map->zoom(), 5);
    EXPECT_NEAR((map->centre() + offset).x(), under.x() * 2, 1e-9);
    EXPECT_NEAR((map->centre() + offset).y(), under.y() * 2, 1e-9);
    wheel(*map, pointer, -120);
    EXPECT_EQ(map->zoom(), 4);
    EXPECT_NEAR(map->centre().x(), under.x() - offset.x(), 1e-9);

    map->setMarkers({scene::LatLon{36.1, 117.0, true}});
    const QPointF atNineteen = map->centre();
    wheel(*map, pointer, 120);
    EXPECT_EQ(map->zoom(), 19);
    // At the limit the wheel must not move the centre either, although the pointer is away from
    // the middle.
    EXPECT_EQ(map->centre(), atNineteen);
}

} // namespace
