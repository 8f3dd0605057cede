/*
 * Turns result files into data and texts the views can show. The loaders return empty or invalid
 * values instead of raising errors, and the status functions turn counts and scales into the text
 * beside them. overlayProjectionFor picks the projection first, and its answer is handed to
 * loadOverlayImage, which places the image by its four corners. AtResultCache keeps loaded
 * triangulations by path, so its entries are the only state held here.
 */
#include "workflow/result_loading.h"

#include "core/project_record.h"
#include "scene/at_result_binary.h"
#include "scene/crs_database.h"
#include "scene/exif_metadata.h"
#include "scene/geodesy.h"
#include "scene/obj_reader.h"
#include "scene/ortho_georef.h"
#include "scene/ply_reader.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

using namespace scene;

QList<LatLon> readImageLatLons(const QStringList& imagePaths)
{
    QList<LatLon> out;
    out.reserve(imagePaths.size());
    for (const QString& path : imagePaths)
        out.append(readExifLatLon(path));
    return out;
}

MeshData loadMeshWithFallback(const QString& objPath, const QString& plyPath)
{
    if (!objPath.isEmpty()) {
        MeshData mesh = readObjMesh(objPath);
        // With no PLY to try, the empty mesh is returned as it is, which keeps the OBJ reader's
        // outcome for the caller.
        if (!mesh.parts.isEmpty() || plyPath.isEmpty())
            return mesh;
    }
    return readPlyMesh(plyPath);
}

OverlayResult loadOverlayImage(const QString& pngPath, const QString& tfwPath, const QString& prjPath,
                               const QString& tifPath, const TmParams& projection)
{
    OverlayResult out;
    const OrthoGeoref geo = readOrthoGeoref(tfwPath, prjPath, tifPath);
    // Without a pixel size or a width no extent can be computed, so the result stays invalid.
    if (geo.pixelSizeX == 0 || geo.width <= 0)
        return out;
    // One of the two ways to reach latitude and longitude must exist before the image is decoded.
    if (!projection.ok && !geo.hasCentralMeridian)
        return out;
    QImage image(pngPath);
    if (image.isNull())
        return out;

    // The world file names pixel centres; the image reaches half a pixel beyond them.
    const double left = geo.originX - std::abs(geo.pixelSizeX) / 2;
    // pixelSizeY is negative in a north-up world file, so subtracting half of it moves up: origin
    // 100 with size -2 gives a top of 101.
    const double top = geo.originY - geo.pixelSizeY / 2;
    const double right = left + geo.width * geo.pixelSizeX;
    const double bottom = top + geo.height * geo.pixelSizeY;
    const double corners[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};

    double lats[4];
    double lons[4];
    // All four corners are converted, because a rectangle in the projected plane is generally not
    // one in latitude and longitude. The overlay gets the smallest box around them.
    for (int i = 0; i < 4; ++i) {
        if (projection.ok) {
            projection.inverse(corners[i][0], corners[i][1], &lats[i], &lons[i]);
        } else {
            const LatLon ll = utmToLatLon(corners[i][0], corners[i][1], geo.centralMeridian, geo.south);
            lats[i] = ll.lat;
            lons[i] = ll.lon;
        }
        // One corner outside the projection's reach rejects the whole overlay; out.valid is still
        // false here.
        if (!std::isfinite(lats[i]) || !std::isfinite(lons[i]))
            return out;
    }
    out.image = image;
    out.west = *std::min_element(lons, lons + 4);
    out.east = *std::max_element(lons, lons + 4);
    out.south = *std::min_element(lats, lats + 4);
    out.north = *std::max_element(lats, lats + 4);
    out.valid = true;
    return out;
}

TmParams overlayProjectionFor(int outputEpsg)
{
    const bool utmZone = (outputEpsg >= 32601 && outputEpsg <= 32660) || (outputEpsg >= 32701 && outputEpsg <= 32760);
    // A default TmParams sends loadOverlayImage to its UTM branch.
    if (utmZone || outputEpsg <= 0)
        return TmParams();
    return CrsDatabase::instance().queryTmParams(outputEpsg);
}

QString formatWan(qint64 count)
{
    return QString::number(double(count) / 10000.0, 'f', 1);
}

QString atSceneStatusText(int cameraCount, qint64 pointFloats)
{
    // Six floats make one point: 180000 floats are 30000 points, shown as "3.0".
    return QStringLiteral("空三：%1 台相机，%2 万连接点").arg(cameraCount).arg(formatWan(pointFloats / 6));
}

QString meshStatusText(const MeshData& mesh)
{
    qint64 triangles = 0;
    // A triangle takes 24 entries of the vertex array, so 240000 entries are 10000 triangles,
    // shown as "1.0".
    for (const MeshPart& part : mesh.parts)
        triangles += part.vertices.size() / 24;
    return QStringLiteral("模型：%1 万三角形").arg(formatWan(triangles));
}

QString loadFailureText(const QString& failure, const QString& reason)
{
    return reason.isEmpty() ? failure : failure + QStringLiteral("：") + reason;
}

QString pointCloudStatusText(qint64 pointFloats)
{
    return QStringLiteral("点云：%1 万点").arg(formatWan(pointFloats / 6));
}

double orthoMetresPerPixel(double pixelSizeX, int tiffWidth, int previewWidth)
{
    if (pixelSizeX == 0 || tiffWidth <= 0 || previewWidth <= 0)
        return 0;
    // The preview spans the same ground with fewer pixels: 0.05 m over 20000 pixels shown in 2000
    // gives 0.5 m per pixel.
    return std::abs(pixelSizeX) * tiffWidth / previewWidth;
}

QString orthoStatusText(double metresPerPixel)
{
    if (metresPerPixel > 0)
        return QStringLiteral("正射影像（%1 m/px，可用「量测」测距）").arg(QString::number(metresPerPixel, 'f', 3));
    return QStringLiteral("正射影像（无地理参照）");
}

QSharedPointer<AtResult> AtResultCache::get(const ProjectRecord& project)
{
    return get(project.atResultPath());
}

QSharedPointer<AtResult> AtResultCache::get(const QString& path)
{
    if (path.isEmpty())
        return {};
    const qint64 modified = QFileInfo(path).fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
    const auto it = entries.constFind(path);
    // An entry counts only while its stored time equals the file's; otherwise the file is loaded
    // again and the insert below replaces the entry.
    if (it != entries.constEnd() && it->modifiedMs == modified)
        return it->atResult;
    auto result = QSharedPointer<AtResult>::create(loadAtResult(path, false, false));
    if (result->photogroups.isEmpty() && result->photos.isEmpty())
        return {};
    entries.insert(path, AtResultCacheEntry{modified, result});
    return result;
}
