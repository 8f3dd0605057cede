/*
 * Gives each photograph a position and boils the positions down to the few figures the
 * control-point checks need. loadImageGeo takes a record from the JSON cache or, failing that,
 * from the photograph's EXIF data, then lays the POS position over it. computeGeoStats turns those
 * records into a centroid, local offsets and heights, so it has to run after loading and with the
 * same photograph order. Unknown numbers travel as NaN in memory and as null in the cache.
 */
#include "gcp/gcp_image_geo.h"

#include "common/whole_file.h"
#include "scene/exif_metadata.h"
#include "scene/geodesy.h"
#include "scene/image_path_key.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

using namespace scene;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Both bounds are exclusive: a relative altitude of exactly 5 or 2000 is left out of the median.
constexpr double kMinRelativeAltitude = 5;
constexpr double kMaxRelativeAltitude = 2000;
constexpr double kMinFlightHeight = 30;
constexpr double kMaxFlightHeight = 1500;
constexpr double kDefaultFlightHeight = 100;

// A file that cannot be opened or parsed yields an empty object, which loadImageGeo treats as a
// cache without members.
QJsonObject readJsonObject(const QString& path)
{
    QFile f(path);
    if (!openRegularFile(f, kSideFileMaxBytes))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Reverses numberOrNull: JSON has no NaN, so a stored null, like any other non-number, comes back
// as NaN.
double numberOrNaN(const QJsonValue& v)
{
    return v.isDouble() ? v.toDouble() : kNaN;
}

QJsonValue numberOrNull(double v)
{
    return std::isnan(v) ? QJsonValue(QJsonValue::Null) : QJsonValue(v);
}

} // namespace

PosTable readPosJson(const QString& path, int& epsg)
{
    PosTable table;
    QFile f(path);
    if (!openRegularFile(f, kSideFileMaxBytes))
        return table;
    const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    const QJsonValue code = root.value(QLatin1String("epsg"));
    // Only a whole number is taken as a code; a string, a missing member or a fraction such as
    // 4326.5 gives 4326.
    epsg = code.isDouble() && code.toDouble() == std::floor(code.toDouble()) ? code.toInt() : 4326;
    for (const QJsonValue& e : root.value(QLatin1String("entries")).toArray()) {
        const QJsonObject o = e.toObject();
        PosEntry p;
        p.x = o.value(QLatin1String("x")).toDouble(0);
        p.y = o.value(QLatin1String("y")).toDouble(0);
        p.z = o.value(QLatin1String("z")).toDouble(0);
        // Missing coordinates have become 0 by now, and the entry is inserted all the same.
        table.insert(imagePathKey(o.value(QLatin1String("image")).toString()), p);
    }
    return table;
}

// The list is taken by value because sorting must not reorder the caller's. For 1, 3, 5, 9 the
// result is (3 + 5) / 2 = 4.
double medianOf(QList<double> values)
{
    if (values.isEmpty())
        return kNaN;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QList<ImageGeo> loadImageGeo(const QStringList& imagePaths, const QString& cacheFile, const PosTable& pos,
                             bool posUsable, bool posGeographic, const TmParams& posTm,
                             const std::shared_ptr<std::atomic_bool>& cancel)
{
    QJsonObject cache = readJsonObject(cacheFile);
    bool dirty = false;
    QList<ImageGeo> out(imagePaths.size());
    for (qsizetype i = 0; i < imagePaths.size(); ++i) {
        if (cancel && cancel->load())
            return {};
        const QString& path = imagePaths[i];
        ImageGeo geo;
        const QJsonValue member = cache.value(path);
        // A member holds latitude, longitude, altitude and relative altitude in this order, under
        // the path exactly as listed; the POS lookup below goes through imagePathKey instead.
        if (member.isArray() && member.toArray().size() == 4) {
            const QJsonArray a = member.toArray();
            geo.lat = numberOrNaN(a[0]);
            geo.lon = numberOrNaN(a[1]);
            geo.alt = numberOrNaN(a[2]);
            geo.relAlt = numberOrNaN(a[3]);
            // Null coordinates still count as a cache hit, so a photograph without GPS is not
            // opened again on the next load.
            geo.valid = !std::isnan(geo.lat) && !std::isnan(geo.lon);
        } else {
            geo = readExifGps(path);
            cache.insert(path, QJsonArray{geo.valid ? QJsonValue(geo.lat) : QJsonValue(QJsonValue::Null),
                                          geo.valid ? QJsonValue(geo.lon) : QJsonValue(QJsonValue::Null),
                                          numberOrNull(geo.alt), numberOrNull(geo.relAlt)});
            dirty = true;
        }
        // The overlay comes after the cache insert, so the cache keeps pure EXIF values and other
        // POS data can be applied later without rebuilding it. The relative altitude stays the
        // EXIF one.
        if (posUsable) {
            const auto it = pos.constFind(imagePathKey(path));
            if (it != pos.constEnd()) {
                // Geographic POS data carries longitude in x and latitude in y; otherwise x and y
                // are projected coordinates to be turned back into latitude and longitude.
                if (posGeographic) {
                    geo.lon = it->x;
                    geo.lat = it->y;
                } else {
                    posTm.inverse(it->x, it->y, &geo.lat, &geo.lon);
                }
                geo.alt = it->z;
                geo.valid = true;
            }
        }
        out[i] = geo;
    }
    // The cache only saves work: a failed write is not worth a word, and a torn file would be
    // read as empty and rebuilt next time anyway.
    if (dirty)
        saveWholeFile(cacheFile, QJsonDocument(cache).toJson(QJsonDocument::Compact));
    return out;
}

void computeGeoStats(const QList<ImageGeo>& imageGeo, int photoCount, const QList<double>& controlHeights,
                     GeoStats& stats)
{
    stats.centroidValid = false;
    // Filled with NaN before any early return, so callers can index it by photograph in every
    // case.
    stats.imageLocal = QList<QPointF>(photoCount, QPointF(kNaN, kNaN));
    // A cancelled load returns an empty list, which ends here unless there are no photographs.
    if (imageGeo.size() != photoCount)
        return;
    int n = 0;
    double sumLat = 0;
    double sumLon = 0;
    QList<double> rel;
    QList<double> alt;
    for (const ImageGeo& g : imageGeo) {
        if (!g.valid)
            continue;
        ++n;
        sumLat += g.lat;
        sumLon += g.lon;
        if (!std::isnan(g.relAlt) && g.relAlt > kMinRelativeAltitude && g.relAlt < kMaxRelativeAltitude)
            rel.append(g.relAlt);
        if (!std::isnan(g.alt))
            alt.append(g.alt);
    }
    if (n == 0)
        return;
    stats.centroidValid = true;
    stats.centroidLat = sumLat / n;
    stats.centroidLon = sumLon / n;
    for (int i = 0; i < photoCount; ++i) {
        const ImageGeo& g = imageGeo[i];
        if (!g.valid)
            continue;
        double e = 0, no = 0, up = 0;
        // Both heights are 0 because only the horizontal offset is kept; the up component is
        // dropped.
        geodeticToEnu(g.lat, g.lon, 0, stats.centroidLat, stats.centroidLon, 0, &e, &no, &up);
        stats.imageLocal[i] = QPointF(e, no);
    }
    stats.flightHeight = kDefaultFlightHeight;
    stats.groundHeight = kNaN;
    const double h = medianOf(rel);
    const double m = medianOf(alt);
    // With a median altitude of 180 and a median relative altitude of 100, the flight height is
    // 100 and the ground lies at 80.
    if (!std::isnan(h)) {
        stats.flightHeight = h;
        if (!std::isnan(m))
            stats.groundHeight = m - h;
    } else if (!std::isnan(m)) {
        // Without relative altitudes the control points stand in for the ground: 350 over a
        // control median of 200 gives 150. The ground height stays NaN here, so it is not derived
        // from the points it would be compared with.
        const double p = medianOf(controlHeights);
        if (!std::isnan(p) && m - p > 20 && m - p < 2000)
            stats.flightHeight = m - p;
    }
    // Clamped last: a median of 1800 becomes 1500, while the ground height above was computed from
    // the unclamped value.
    stats.flightHeight = std::max(kMinFlightHeight, std::min(stats.flightHeight, kMaxFlightHeight));
}
