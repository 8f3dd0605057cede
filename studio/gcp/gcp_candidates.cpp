/*
 * Decides which photographs to offer for marking a control point and words the result for the
 * user. The point is first converted to latitude and longitude, then to a local east/north frame,
 * about the photo centroid for ground distances or about the triangulation's origin for
 * projection. rankCandidates first asks gcpPointUnplaceableReason whether the point can be placed
 * at all, then rates each photograph by predicted pixel or by ground distance, and sorts. Loaded
 * triangulation photos rule out the ground-distance method entirely. The functions keep no state
 * between calls.
 */
#include "gcp/gcp_candidates.h"

#include "scene/geodesy.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace scene;

namespace {
constexpr double kCandidateRadiusPerFlightHeight = 0.7;
constexpr double kInf = std::numeric_limits<double>::infinity();
}

bool gcpPointLatLon(const GcpPoint& point, const GcpCrs& crs, double& lat, double& lon)
{
    if (crs.isGeographic) {
        lon = point.east;
        lat = point.north;
        // NaN fails both comparisons and is refused as well. The outputs are already written by
        // then, so callers must heed the return value.
        return std::abs(lon) <= 180 && std::abs(lat) <= 90;
    }
    if (!crs.tm.ok)
        return false;
    crs.tm.inverse(point.east, point.north, &lat, &lon);
    return std::isfinite(lat) && std::isfinite(lon);
}

bool gcpPointToLocalEnu(const GcpPoint& point, const GcpCrs& crs, const GeoStats& stats, double& east, double& north)
{
    if (!stats.centroidValid)
        return false;
    double lat = 0, lon = 0;
    if (!gcpPointLatLon(point, crs, lat, lon))
        return false;
    double up = 0;
    // Both heights are 0 because only the horizontal offset is wanted; up is discarded.
    geodeticToEnu(lat, lon, 0, stats.centroidLat, stats.centroidLon, 0, &east, &north, &up);
    return true;
}

bool predictPixel(const AtResult& at, const QString& imagePath, const GcpPoint& point, const GcpCrs& crs,
                  QPointF& pixel)
{
    // Without an origin the point cannot be brought into the frame the photographs were adjusted
    // in.
    if (at.photos.isEmpty() || !at.hasOrigin)
        return false;
    double lat = 0, lon = 0;
    if (!gcpPointLatLon(point, crs, lat, lon))
        return false;
    double local[3] = {0, 0, 0};
    geodeticToEnu(lat, lon, point.alt, at.origin[0], at.origin[1], 0, &local[0], &local[1], &local[2]);
    const int index = at.findPhotoByFileName(imagePath);
    if (index < 0)
        return false;
    double u = 0, v = 0;
    if (!at.projectToPhoto(index, local, u, v))
        return false;
    // The group index is checked before use; rankCandidates relies on this when it indexes the
    // same group after a successful prediction.
    const int group = at.photos[index].photogroupIndex;
    if (group < 0 || group >= at.photogroups.size())
        return false;
    const AtPhotogroup& g = at.photogroups[group];
    // Written as a negated conjunction so that a NaN coordinate is rejected too. pixel is assigned
    // only on success.
    if (!(u >= 0 && u < g.width && v >= 0 && v < g.height))
        return false;
    pixel = QPointF(u, v);
    return true;
}

QString gcpPointUnplaceableReason(const GcpPoint& point, const GcpCrs& crs, const AtResult& at, bool geoLoaded,
                                  const GeoStats& stats)
{
    // Tested before the coordinate system, because 0, 0 is a valid geographic position and would
    // otherwise pass as one.
    if (point.east == 0 && point.north == 0)
        return QStringLiteral("该点尚未设置坐标：填写东/北坐标后列出候选影像");
    // An unsupported projection is no fault of the point, so no reason is given here;
    // candidateStatusText explains that case.
    if (!crs.supportsPositions())
        return QString();
    double lat = 0, lon = 0;
    if (!gcpPointLatLon(point, crs, lat, lon))
        return QStringLiteral("该点坐标超出当前坐标系范围：无候选影像（请检查坐标或坐标系）");
    const auto outside = [](double metres) {
        return QStringLiteral("该点距最近影像 %1 m，位于航区外：无候选影像（请检查坐标或坐标系）")
            .arg(QString::number(metres, 'f', 0));
    };
    // Photograph positions take precedence: this branch always returns, so the cameras are
    // consulted only when no centroid is available.
    if (geoLoaded && stats.centroidValid) {
        double e = 0, n = 0;
        if (!gcpPointToLocalEnu(point, crs, stats, e, n))
            return QString();
        double nearest = kInf;
        // A NaN x marks a photograph without a position. If all are skipped, nearest stays
        // infinite and no verdict is given.
        for (const QPointF& img : stats.imageLocal)
            if (!std::isnan(img.x()))
                nearest = std::min(nearest, std::hypot(img.x() - e, img.y() - n));
        // At a flight height of 120 m the limit is 180 m: a point 200 m from the nearest
        // photograph is refused, one at 150 m is kept.
        if (std::isfinite(nearest) && nearest > kGcpOutsidePerFlightHeight * stats.flightHeight)
            return outside(nearest);
        return QString();
    }
    if (!at.photos.isEmpty() && at.hasOrigin) {
        double local[3] = {0, 0, 0};
        geodeticToEnu(lat, lon, point.alt, at.origin[0], at.origin[1], 0, &local[0], &local[1], &local[2]);
        double nearest = kInf;
        for (const AtPhoto& photo : at.photos)
            if (photo.valid)
                nearest = std::min(nearest, std::hypot(local[0] - photo.centre[0], local[1] - photo.centre[1],
                                                       local[2] - photo.centre[2]));
        if (std::isfinite(nearest) && nearest > kGcpFarFromCamerasMetres)
            return outside(nearest);
    }
    return QString();
}

QList<GcpCandidate> rankCandidates(const GcpPoint* point, const QStringList& imagePaths, const AtResult& at,
                                   const GcpCrs& crs, bool geoLoaded, const GeoStats& stats)
{
    // A point that cannot be placed keeps only its marks: projecting it (through the globe, for
    // one at 0, 0) would offer every photograph.
    const bool placeable = point && gcpPointUnplaceableReason(*point, crs, at, geoLoaded, stats).isEmpty();
    const bool withTriangulation = !at.photos.isEmpty();
    bool hasLocal = false;
    double pe = 0, pn = 0;
    // Ground distance is prepared only without a triangulation. With one, a photograph that gets
    // no prediction keeps an infinite distance instead of one in another unit.
    if (placeable && !withTriangulation && geoLoaded)
        hasLocal = gcpPointToLocalEnu(*point, crs, stats, pe, pn);

    QList<GcpCandidate> out;
    out.reserve(imagePaths.size());
    for (qsizetype i = 0; i < imagePaths.size(); ++i) {
        GcpCandidate c;
        c.path = imagePaths[i];
        // Infinity stands for unknown and sorts behind each known distance of the same state.
        c.distance = kInf;
        if (point) {
            // With a null point this block is skipped: all rows stay Other at infinite distance,
            // and the stable sort leaves the project order.
            c.state = point->findObservation(c.path) >= 0 ? GcpCandidate::Marked : GcpCandidate::Other;
            if (withTriangulation && placeable) {
                QPointF px;
                if (predictPixel(at, c.path, *point, crs, px)) {
                    c.hasPrediction = true;
                    c.predicted = px;
                    // A marked photograph keeps its state but still receives the prediction and
                    // distance, which order it among the marked ones.
                    if (c.state == GcpCandidate::Other)
                        c.state = GcpCandidate::Candidate;
                    const AtPhotogroup& g = at.photogroups[at.photos[at.findPhotoByFileName(c.path)].photogroupIndex];
                    // Distance in pixels from the image centre: in a 4000 x 3000 image, a
                    // prediction at (2300, 1900) gives hypot(300, 400) = 500.
                    c.distance = std::hypot(px.x() - g.width / 2.0, px.y() - g.height / 2.0);
                }
            } else if (hasLocal && i < stats.imageLocal.size() && !std::isnan(stats.imageLocal[i].x())) {
                // imageLocal is matched to imagePaths by index, so both lists must follow the same
                // order; a shorter imageLocal just leaves the later photographs without a
                // distance.
                const QPointF& at_i = stats.imageLocal[i];
                c.distance = std::hypot(at_i.x() - pe, at_i.y() - pn);
                // At a flight height of 100 m the radius is 70 m, so a photograph 69 m away is a
                // candidate and one 71 m away stays Other.
                if (c.state == GcpCandidate::Other && kCandidateRadiusPerFlightHeight * stats.flightHeight > c.distance)
                    c.state = GcpCandidate::Candidate;
            }
        }
        out.append(c);
    }
    std::stable_sort(out.begin(), out.end(), [](const GcpCandidate& a, const GcpCandidate& b) {
        // The state values double as sort keys, so renumbering the enum would reorder the list.
        if (a.state != b.state)
            return a.state < b.state;
        return a.distance < b.distance;
    });
    return out;
}

QString candidateNote(const GcpCandidate& c, bool showDistance)
{
    // The text always says metres, while distance may hold pixels; showDistance is the caller's
    // means of keeping pixel distances out. Infinite distances give no note.
    if (showDistance && std::isfinite(c.distance) && c.state != GcpCandidate::Other)
        return QStringLiteral("%1 m").arg(QString::number(c.distance, 'f', 0));
    return QString();
}

QString candidateText(const GcpCandidate& c, const QString& note)
{
    QString text = QFileInfo(c.path).fileName();
    if (c.state == GcpCandidate::Marked)
        text.prepend(QStringLiteral("● "));
    else if (c.state == GcpCandidate::Candidate)
        text.prepend(QStringLiteral("◎ "));
    if (!note.isEmpty())
        text += QStringLiteral("  ") + note;
    return text;
}

QString candidateStatusText(bool atHasPhotos, const GcpCrs& crs, bool geoLoaded, const GeoStats& stats)
{
    // The order of the cases matters: loaded photos decide the text first, before the coordinate
    // system or the state of the positions is looked at.
    if (atHasPhotos)
        return QStringLiteral("已加载空三成果：候选影像按重投影预测排序，黄圈为预测位置");
    if (!crs.supportsPositions())
        return QStringLiteral("该投影暂不支持候选预测（仅支持 UTM / 高斯克吕格），刺点为纯手动");
    if (!geoLoaded)
        return QStringLiteral("正在读取影像 POS…");
    // Shows the same radius that rankCandidates applies, for example 84 m at a flight height of
    // 120 m.
    if (stats.centroidValid)
        return QStringLiteral("无空三成果：按 POS 地面距离筛选候选（航高约 %1 m，半径 %2 m）；先跑空三再刺点可获得精确预测")
            .arg(QString::number(stats.flightHeight, 'f', 0),
                 QString::number(kCandidateRadiusPerFlightHeight * stats.flightHeight, 'f', 0));
    return QStringLiteral("影像无 GPS 且未导入 POS，无法筛选候选影像，刺点为纯手动");
}
