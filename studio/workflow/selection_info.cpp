/*
 * Builds the label and value rows for a selected photograph, camera, product or control-point set.
 * Each builder reads what it needs at the time of the call and keeps nothing between calls. Rows
 * are appended in display order, and a value that cannot be found is either left out or replaced
 * by a placeholder text. The camera rows join two sources: initial values from the stage task file
 * and refined ones from the triangulation result, linked through the camera's first image.
 */
#include "workflow/selection_info.h"

#include "core/project_record.h"
#include "scene/exif_metadata.h"
#include "scene/gcp_set.h"
#include "scene/image_meta_index.h"
#include "scene/image_path_key.h"
#include "scene/pos_sigma.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

using namespace scene;

namespace {

QString fixed(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

// Five significant digits suit distortion terms of very different size: 0.0123456 gives "0.012346"
// and 0.0000123456 gives "1.2346e-05".
QString general5(double v)
{
    return QString::number(v, 'g', 5);
}

// The photo of the result that shows this image: by its whole path first, so flights that repeat
// file names do not borrow another group's calibration, then by file name.
int findResultPhoto(const AtResult& result, const QString& imagePath)
{
    // Both sides go through imagePathKey, so the paths are compared in the same form.
    const QString key = imagePathKey(imagePath);
    for (int i = 0; i < result.photos.size(); ++i) {
        if (imagePathKey(result.photos[i].imagePath) == key)
            return i;
    }
    return result.findPhotoByFileName(imagePath);
}

} // namespace

QString selectionInfoTitle(const QString& kind)
{
    if (kind == QLatin1String("image"))
        return QStringLiteral("影像信息");
    if (kind == QLatin1String("camera"))
        return QStringLiteral("相机信息");
    if (kind == QLatin1String("gcp"))
        return QStringLiteral("控制点信息");
    if (kind == QLatin1String("result"))
        return QStringLiteral("成果信息");
    // Any other kind, such as "group", has no title.
    return QString();
}

InfoRows imageInfoRows(const QString& imagePath, const QString& atStageTaskFile)
{
    InfoRows rows;
    const QFileInfo info(imagePath);
    rows.append({QStringLiteral("文件名"), info.fileName()});
    // 1048576 bytes make one MB here, so 5242880 bytes show as "5.0 MB".
    rows.append({QStringLiteral("大小"), QStringLiteral("%1 MB").arg(fixed(double(info.size()) / 1048576.0, 1))});
    // The reader takes the size without decoding the pixels, and gives an invalid size when it
    // cannot tell; the row is then left out.
    const QSize size = QImageReader(imagePath).size();
    if (size.isValid())
        rows.append({QStringLiteral("分辨率"), QStringLiteral("%1 × %2").arg(size.width()).arg(size.height())});
    const LatLon gps = readExifLatLon(imagePath);
    if (gps.valid) {
        rows.append({QStringLiteral("经度"), fixed(gps.lon, 7)});
        rows.append({QStringLiteral("纬度"), fixed(gps.lat, 7)});
    } else {
        rows.append({QStringLiteral("GPS"), QStringLiteral("无")});
    }
    const PosSigmaInfo sigma = readPosSigma(atStageTaskFile, imagePath);
    if (sigma.found) {
        rows.append({QStringLiteral("GNSS 解状态"), sigma.rtkFlagLabel()});
        // The three values go into one arg call, so the text of one is never searched for the
        // placeholders of the next.
        QString value = QStringLiteral("东 %1 / 北 %2 / 高 %3 m")
                            .arg(fixed(sigma.sigma[0], 3), fixed(sigma.sigma[1], 3), fixed(sigma.sigma[2], 3));
        const QString source = sigma.posSigmaSourceLabel();
        if (!source.isEmpty())
            value += QStringLiteral("（%1）").arg(source);
        rows.append({QStringLiteral("位置先验 σ"), value});
    }
    rows.append({QStringLiteral("路径"), QDir::toNativeSeparators(imagePath)});
    return rows;
}

InfoRows cameraInfoRows(const QString& payload, const QString& atStageTaskFile,
                        const QSharedPointer<AtResult>& atResult)
{
    InfoRows rows;
    bool isId = false;
    // A payload that is not a decimal number, such as a folder name, clears isId; the task file is
    // then not read and camera stays null.
    const int id = payload.toInt(&isId, 10);
    const ImageMetaIndex index = isId ? readImageMetaIndex(atStageTaskFile) : ImageMetaIndex();
    const ImageMetaCamera* camera = isId ? index.findCamera(id) : nullptr;
    // Covers both a payload that is no id and an id the index does not hold. The payload itself is
    // shown, with a hint in place of the parameters.
    if (!camera) {
        rows.append({QStringLiteral("相机组"), payload});
        rows.append({QStringLiteral("参数"), QStringLiteral("打包/空三完成后可查看焦距、主点、畸变")});
        return rows;
    }
    rows.append({QStringLiteral("相机型号"), camera->exifId.isEmpty() ? camera->cameraName : camera->exifId});
    // The inner path() drops the file name and the outer fileName() takes the last folder:
    // "/p/flightA/1.jpg" gives "flightA".
    if (!camera->images.isEmpty())
        rows.append({QStringLiteral("影像目录"), QFileInfo(QFileInfo(camera->images.first()).path()).fileName()});
    rows.append({QStringLiteral("影像数"), QString::number(camera->images.size())});
    rows.append({QStringLiteral("分辨率"), QStringLiteral("%1 × %2").arg(camera->width).arg(camera->height)});
    // Indexes 0, 2 and 3 are read below, so a shorter list skips both initial rows.
    if (camera->parameters.size() >= 4) {
        rows.append({QStringLiteral("初始焦距"), QStringLiteral("%1 px").arg(fixed(camera->parameters[0], 1))});
        rows.append({QStringLiteral("初始主点"),
                     QStringLiteral("(%1, %2)").arg(fixed(camera->parameters[2], 1), fixed(camera->parameters[3], 1))});
    }
    // Without a result, or without an image to look up in it, there is nothing to refine from.
    if (!atResult || camera->images.isEmpty()) {
        rows.append({QStringLiteral("畸变参数"), QStringLiteral("空三完成后显示精化值")});
        return rows;
    }
    // The first image stands for the whole camera: its photo in the result leads to the photogroup
    // that holds the refined calibration. When that link fails, the rows gathered so far are
    // returned.
    const int photo = findResultPhoto(*atResult, camera->images.first());
    if (photo < 0)
        return rows;
    const int group = atResult->photos[photo].photogroupIndex;
    // The index comes from the loaded result, so it is checked against the list before use.
    if (group < 0 || group >= atResult->photogroups.size())
        return rows;
    const AtPhotogroup& g = atResult->photogroups[group];
    rows.append({QStringLiteral("精化焦距"), QStringLiteral("%1 px").arg(fixed(g.focalPx, 2))});
    rows.append({QStringLiteral("精化主点"), QStringLiteral("(%1, %2)").arg(fixed(g.cx, 2), fixed(g.cy, 2))});
    rows.append({QStringLiteral("径向畸变 k1/k2/k3"),
                 QStringLiteral("%1 / %2 / %3").arg(general5(g.k1), general5(g.k2), general5(g.k3))});
    rows.append({QStringLiteral("切向畸变 p1/p2"), QStringLiteral("%1 / %2").arg(general5(g.p1), general5(g.p2))});
    return rows;
}

InfoRows resultInfoRows(const QString& key, const ProjectRecord& project)
{
    // An empty path means the product does not exist yet and is shown as not generated.
    auto orMissing = [](const QString& path) { return path.isEmpty() ? QStringLiteral("未生成") : path; };
    InfoRows rows;
    if (key == QLatin1String("at")) {
        rows.append({QStringLiteral("文件"), orMissing(project.atResultPath())});
    } else if (key == QLatin1String("model")) {
        rows.append({QStringLiteral("3D Tiles"), orMissing(project.b3dmTilesetPath())});
        rows.append({QStringLiteral("OBJ"), orMissing(project.objPath())});
    } else if (key == QLatin1String("pointcloud")) {
        rows.append({QStringLiteral("点云 LOD"), orMissing(project.pntsTilesetPath())});
        rows.append({QStringLiteral("LAS"), orMissing(project.lasPath())});
    } else if (key == QLatin1String("ortho")) {
        rows.append({QStringLiteral("GeoTIFF"), orMissing(project.orthoTifPath())});
    } else if (key == QLatin1String("gaussian")) {
        rows.append({QStringLiteral("状态"), QStringLiteral("引擎即将支持")});
    }
    // An unknown key matches no branch and gives no rows.
    return rows;
}

GcpCounts countControlPoints(const GcpSet& set)
{
    GcpCounts counts;
    for (const GcpPoint& p : set.points) {
        // Counted before the usage test, so marks on points of any other usage are included.
        counts.observations += int(p.observations.size());
        if (p.usage == 0) {
            ++counts.controlPoints;
            // A control point with one mark raises controlPoints but not usableControlPoints; one
            // with two marks raises both.
            if (p.observations.size() > 1)
                ++counts.usableControlPoints;
        } else if (p.usage == 1) {
            ++counts.checkPoints;
        }
    }
    return counts;
}

InfoRows gcpInfoRows(const GcpSet& set)
{
    const GcpCounts c = countControlPoints(set);
    return {{QStringLiteral("控制点"), QString::number(c.controlPoints)},
            {QStringLiteral("检查点"), QString::number(c.checkPoints)},
            {QStringLiteral("观测像点"), QString::number(c.observations)}};
}
