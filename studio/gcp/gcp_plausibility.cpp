/*
 * Runs a series of checks on control points against the photographs' positions and collects a
 * message for each that fires. The range check needs only the coordinates; the others need a valid
 * photo centroid and a CRS that supports positions, and return early without them. Points are
 * first converted to local east/north about the photo centroid, and the distance and coverage
 * checks work on those offsets.
 */
#include "gcp/gcp_plausibility.h"

#include <cmath>
#include <limits>

namespace {
constexpr double kFarCentroidMetres = 2000;
constexpr double kHeightMismatchMetres = 100;
constexpr double kOutsidePerFlightHeight = kGcpOutsidePerFlightHeight;
}

GcpPlausibility checkGcpPlausibility(const QList<GcpPoint>& points, const GcpCrs& crs, const GeoStats& stats)
{
    GcpPlausibility r;
    if (points.isEmpty())
        return r;

    if (crs.isGeographic) {
        int k = 0;
        // Counts points that cannot be degrees, such as an east value of 500000.
        for (const GcpPoint& p : points)
            k += (std::abs(p.east) > 180 || std::abs(p.north) > 90) ? 1 : 0;
        if (k > 0)
            r.lines << QStringLiteral("%1 个点的坐标超出经纬度范围：控制点/成果坐标系应改为对应的投影坐标系（如 CGCS2000 / 3° 带高斯克吕格）").arg(k);
    } else if (!crs.tm.ok) {
        r.lines << QStringLiteral("当前投影不是横轴墨卡托类，无法做坐标合理性检查与候选筛选");
    }

    if (!stats.centroidValid || !crs.supportsPositions())
        return r;

    // A NaN x marks a point that could not be converted; the later loop skips it, and the index
    // still matches the table row.
    QList<QPointF> local(points.size(), QPointF(std::numeric_limits<double>::quiet_NaN(), 0));
    double sumE = 0, sumN = 0;
    int n = 0;
    QList<double> heights;
    for (qsizetype j = 0; j < points.size(); ++j) {
        double e = 0, no = 0;
        if (!gcpPointToLocalEnu(points[j], crs, stats, e, no))
            continue;
        local[j] = QPointF(e, no);
        sumE += e;
        sumN += no;
        ++n;
        heights.append(points[j].alt);
    }
    if (n > 0) {
        // The photo centroid is the local origin, so the length of the mean offset is the distance
        // between the centroids: means of 3000 and 4000 give 5000 m, reported as 5.0 km.
        const double d = std::hypot(sumE / n, sumN / n);
        if (d > kFarCentroidMetres) {
            r.lines << QStringLiteral("控制点重心与影像重心相距 %1 km：坐标系可能选错，或东/北列反了")
                           .arg(QString::number(d / 1000, 'f', d <= 100000 ? 1 : 0));
            r.swapOffered = true;
        }
        const double z = medianOf(heights);
        // The height test is skipped when the ground height is unknown, which is the case without
        // usable relative altitudes.
        if (!std::isnan(stats.groundHeight) && !std::isnan(z) && std::abs(z - stats.groundHeight) > kHeightMismatchMetres)
            r.lines << QStringLiteral("控制点高程中值 %1 m 与影像推算地面高 %2 m 相差较大：高程列可能选错（若为 85 高程与椭球高之差则可忽略）")
                           .arg(QString::number(z, 'f', 1), QString::number(stats.groundHeight, 'f', 1));
    }

    for (qsizetype j = 0; j < points.size(); ++j) {
        if (std::isnan(local[j].x()))
            continue;
        double nearest = std::numeric_limits<double>::infinity();
        for (const QPointF& img : stats.imageLocal) {
            if (!std::isnan(img.x()))
                nearest = std::min(nearest, std::hypot(img.x() - local[j].x(), img.y() - local[j].y()));
        }
        // The limit grows with flight height, since a higher photograph covers more ground.
        if (nearest > kOutsidePerFlightHeight * stats.flightHeight)
            r.outsideRows.insert(int(j), QStringLiteral("航区外：到最近影像地面点 %1 m").arg(QString::number(nearest, 'f', 0)));
    }
    // When the whole set lies far away, the message above already explains the outside points, so
    // this one is held back.
    if (!r.outsideRows.isEmpty() && !r.swapOffered)
        r.lines << QStringLiteral("%1 个点位于航区外（表格中标灰），无可刺影像").arg(r.outsideRows.size());
    return r;
}
