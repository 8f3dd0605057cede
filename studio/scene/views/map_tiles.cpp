/*
 * Converts between degrees and Web Mercator tiles, shifts positions to GCJ-02, builds tile URLs
 * and reads a local pyramid's descriptor. The functions keep no state between calls. World pixels
 * are tile numbers times 256, so the pixel and row functions share latToTileY. Failures come back
 * as values: an empty URL for a refused host, a descriptor with valid false for an unusable file.
 */
#include "scene/views/map_tiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

double clampLatitude(double lat)
{
    return std::clamp(lat, -kMapMaxLatitude, kMapMaxLatitude);
}

// Takes degrees east of 105 and north of 35; the result is in metres, which wgs84ToGcj02 turns
// into degrees.
double gcjLatOffset(double x, double y)
{
    double d = -100 + 2 * x + 3 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::abs(x));
    d += (20 * std::sin(6 * M_PI * x) + 20 * std::sin(2 * M_PI * x)) * 2 / 3;
    d += (20 * std::sin(M_PI * y) + 40 * std::sin(M_PI * y / 3)) * 2 / 3;
    d += (160 * std::sin(M_PI * y / 12) + 320 * std::sin(M_PI * y / 30)) * 2 / 3;
    return d;
}

double gcjLonOffset(double x, double y)
{
    double d = 300 + x + 2 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::abs(x));
    d += (20 * std::sin(6 * M_PI * x) + 20 * std::sin(2 * M_PI * x)) * 2 / 3;
    d += (20 * std::sin(M_PI * x) + 40 * std::sin(M_PI * x / 3)) * 2 / 3;
    d += (150 * std::sin(M_PI * x / 12) + 300 * std::sin(M_PI * x / 30)) * 2 / 3;
    return d;
}

// A host setting is used only as "scheme://host[:port]" with http or https: anything that
// could add a path, query or credentials to the request is refused.
QString checkedHost(const QString& host)
{
    const QUrl url(host, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty()
        || !url.userInfo().isEmpty() || !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery()
        || url.hasFragment())
        return {};
    // Built again from its parts, so a trailing slash is dropped and the paths added later, which
    // begin with one, do not double it.
    QString origin = scheme + QLatin1String("://") + url.host(QUrl::FullyEncoded);
    if (url.port() >= 0)
        origin += QLatin1Char(':') + QString::number(url.port());
    return origin;
}

} // namespace

double latToTileY(double lat, int z)
{
    // The clamp keeps the tangent finite at the poles. Latitude 0 at zoom 1 gives row 1, the
    // border between the two rows.
    const double phi = clampLatitude(lat) * kMapRadiansPerDegree;
    return std::ldexp(1.0, z) * (1 - std::asinh(std::tan(phi)) / M_PI) / 2;
}

QPointF lonLatToWorldAt(double lon, double lat, int z)
{
    const double world = 256 * std::ldexp(1.0, z);
    return {(lon + 180) / 360 * world, latToTileY(lat, z) * 256};
}

double tileXToLon(int x, int z)
{
    return x / std::ldexp(1.0, z) * 360 - 180;
}

double tileYToLat(int y, int z)
{
    // The inverse of latToTileY for whole rows: row 1 at zoom 1 gives sinh(0), so latitude 0.
    return std::atan(std::sinh(M_PI * (1 - 2 * y / std::ldexp(1.0, z)))) / kMapRadiansPerDegree;
}

scene::LatLon wgs84ToGcj02(double lat, double lon)
{
    // Written as a negated range so that NaN also takes this exit.
    if (!(lon >= 72 && lon <= 137.9 && lat >= 0.8 && lat <= 55.9))
        return {lat, lon, true};
    constexpr double a = 6378245.0;
    constexpr double ee = 0.006693421622965943;
    const double dLat = gcjLatOffset(lon - 105, lat - 35);
    const double dLon = gcjLonOffset(lon - 105, lat - 35);
    const double r = lat * M_PI / 180;
    const double magic = 1 - ee * std::sin(r) * std::sin(r);
    const double s = std::sqrt(magic);
    // Divides the metres by the length of a degree on the ellipsoid: the meridian radius for
    // latitude, the parallel's radius for longitude.
    const double outLat = lat + dLat * 180 / (a * (1 - ee) / (magic * s) * M_PI);
    const double outLon = lon + dLon * 180 / (a / s * std::cos(r) * M_PI);
    return {outLat, outLon, true};
}

MapTileHosts MapTileHosts::fromSettings()
{
    MapTileHosts hosts;
    hosts.gaodeImagery = StudioSettings::gaodeImageryHost();
    hosts.gaodeRoads = StudioSettings::gaodeRoadHost();
    hosts.openStreetMap = StudioSettings::osmHost();
    return hosts;
}

QString mapTileUrl(const MapTileHosts& hosts, int source, int z, int x, int y)
{
    if (source == kOpenStreetMap) {
        const QString host = checkedHost(hosts.openStreetMap);
        if (host.isEmpty())
            return {};
        return host + QStringLiteral("/%1/%2/%3.png").arg(z).arg(x).arg(y);
    }
    // Spreads neighbouring tiles over the mirrors, the same tile always on the same one: x 5, y 2
    // gives 7 % 4 + 1 = 4. It relies on x and y not being negative.
    const int mirror = ((x + y) % 4) + 1;
    const QString pattern = source == kGaodeRoads ? hosts.gaodeRoads : hosts.gaodeImagery;
    // The mirror number goes in before the check, which needs a finished host name.
    const QString host = checkedHost(QString(pattern).replace(QLatin1String("%1"), QString::number(mirror)));
    if (host.isEmpty())
        return {};
    const QString path = source == kGaodeRoads
                             ? QStringLiteral("/appmaptile?lang=zh_cn&size=1&scale=1&style=8&x=%1&y=%2&z=%3")
                             : QStringLiteral("/appmaptile?style=6&x=%1&y=%2&z=%3");
    return host + path.arg(x).arg(y).arg(z);
}

TilePyramidDescriptor readTilePyramidDescriptor(const QString& folder)
{
    TilePyramidDescriptor d;
    QFile file(folder + QStringLiteral("/2d_tile.json"));
    // Without the empty check an unset folder would look for the file at the file system's root.
    if (folder.isEmpty() || !file.open(QIODevice::ReadOnly))
        return d;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonArray box = json.value(QStringLiteral("bounding_box")).toArray();
    const QJsonArray range = json.value(QStringLiteral("level_range")).toArray();
    // Text that is not JSON yields an empty object, hence empty arrays, and ends here too.
    if (box.size() != 4 || range.size() != 2)
        return d;
    // These are filled before the levels are checked, so callers must test valid first.
    d.west = box.at(0).toDouble();
    d.south = box.at(1).toDouble();
    d.east = box.at(2).toDouble();
    d.north = box.at(3).toDouble();
    d.levelMin = range.at(0).toInt();
    d.levelMax = range.at(1).toInt();
    // Levels outside what Web Mercator tiles can number would overflow the tile arithmetic.
    d.valid = d.levelMax >= d.levelMin && d.levelMin >= 0 && d.levelMax <= kMapMaxPyramidLevel;
    return d;
}
