/*
 * Loads what a 3D view of the triangulation needs: camera poses, image size, focal length, origin
 * and a thinned point cloud. The binary path runs the full parser with a preview attached and
 * converts its result to floats, while the XML path streams the file directly into the scene
 * without building an AtResult. Both report problems through the scene's error text and treat a
 * scene with neither cameras nor points as an error.
 */
#include "scene/at_scene.h"

#include "scene/at_result_binary.h"
#include "scene/point_preview.h"
#include "scene/reader_errors.h"
#include "scene/xml_walk.h"

#include <QFile>
#include <QXmlStreamReader>

#include <cstdint>

namespace scene {

namespace {

// "x", "y", "z" children as floats; an absent coordinate keeps its value.
void readXyzFloats(QXmlStreamReader& xml, float out[3])
{
    walkElement(xml, [&](QStringView name) {
        const int k = name == u"x" ? 0 : name == u"y" ? 1 : name == u"z" ? 2 : -1;
        if (k < 0)
            return false;
        out[k] = elementText(xml).toFloat();
        return true;
    });
}

// A photo is drawn only when it came with a rotation.
void readPhotoPose(QXmlStreamReader& xml, QList<CameraPose>& cameras)
{
    CameraPose pose;
    // Tracked separately because the pose itself does not show whether its matrix was read from
    // the file.
    bool hasRotation = false;
    walkElement(xml, [&](QStringView name) {
        if (name == u"ImagePath") {
            pose.imagePath = elementText(xml);
        } else if (name == u"Rotation") {
            walkElement(xml, [&](QStringView m) {
                const int at = rotationElementIndex(m);
                if (at < 0)
                    return false;
                pose.rotation[at] = elementText(xml).toFloat();
                return true;
            });
            hasRotation = true;
        } else if (name == u"Center") {
            // Starts from zero, so a coordinate missing from a Center element becomes 0.
            float c[3] = {0, 0, 0};
            readXyzFloats(xml, c);
            std::copy(c, c + 3, pose.centre);
        } else {
            return false;
        }
        return true;
    });
    if (hasRotation)
        cameras.append(pose);
}

void readTiePointPreview(QXmlStreamReader& xml, std::uint64_t index, PointPreview& preview)
{
    float p[3] = {0, 0, 0};
    // Light grey stands in for a missing Color element, or for a single missing component.
    float rgb[3] = {0.8f, 0.8f, 0.8f};
    walkElement(xml, [&](QStringView name) {
        if (name == u"Position") {
            readXyzFloats(xml, p);
        } else if (name == u"Color") {
            walkElement(xml, [&](QStringView c) {
                const int k = c == u"Red" ? 0 : c == u"Green" ? 1 : c == u"Blue" ? 2 : -1;
                if (k < 0)
                    return false;
                // Taken as written, without the division by 255 that the binary reader applies to
                // its colour bytes.
                rgb[k] = elementText(xml).toFloat();
                return true;
            });
        } else if (name == u"Measurement") {
            // Measurements are not drawn; skipping the element also keeps its children out of this
            // walk.
            xml.skipCurrentElement();
        } else {
            return false;
        }
        return true;
    });
    // Each XML point is decoded in full before it is offered, since a streaming reader cannot jump
    // to the next wanted record as the binary one does.
    preview.offer(index, p[0], p[1], p[2], rgb[0], rgb[1], rgb[2]);
}

} // namespace

AtScene loadAtScene(const QString& path, int pointBudget)
{
    // The file name alone decides the format; the content is not examined.
    if (path.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive))
        return loadAtSceneBinary(path, pointBudget);
    return loadAtSceneXml(path, pointBudget);
}

AtScene loadAtSceneBinary(const QString& path, int pointBudget)
{
    AtScene scene;
    {
        AtResult result;
        // The scene needs the thinned points only, so the tie points are not kept.
        if (!readAtResultBinary(path, false, true, pointBudget, result, &scene.points, false)) {
            // A new scene is returned because the parser may already have put some points into
            // scene.points before it failed.
            AtScene failed;
            failed.error = QStringLiteral("空三结果文件无法读取或已损坏");
            return failed;
        }
        scene.origin[0] = result.origin[0];
        scene.origin[1] = result.origin[1];
        scene.hasOrigin = result.hasOrigin;
        // The first photogroup supplies the image size and focal length here, whereas the XML
        // loader ends up with the last one. For files with several cameras the two can therefore
        // differ.
        if (!result.photogroups.isEmpty()) {
            const AtPhotogroup& g = result.photogroups.first();
            scene.imageWidth = float(g.width);
            scene.imageHeight = float(g.height);
            scene.focalPx = float(g.focalPx);
        }
        // No test of photo.valid is needed, because the binary reader sets it on every photo it
        // appends.
        for (const AtPhoto& photo : std::as_const(result.photos)) {
            CameraPose pose;
            for (int k = 0; k < 3; ++k)
                pose.centre[k] = float(photo.centre[k]);
            for (int k = 0; k < 9; ++k)
                pose.rotation[k] = float(photo.rotation[k]);
            pose.imagePath = photo.imagePath;
            scene.cameras.append(pose);
        }
    }
    // Cameras without points, or points without cameras, still make a usable scene.
    if (scene.cameras.isEmpty() && scene.points.isEmpty())
        scene.error = QStringLiteral("空三结果中没有相机和连接点");
    return scene;
}

AtScene loadAtSceneXml(const QString& path, int pointBudget)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        AtScene failed;
        failed.error = cannotOpenFileText();
        return failed;
    }
    QXmlStreamReader xml(&file);
    AtScene scene;
    // Bound to scene.points, so the scene has to be declared first and outlive it.
    PointPreview preview(scene.points, pointBudget);
    std::uint64_t tiePointIndex = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name == u"SRS") {
            if (readSrsOrigin(xml, scene.origin))
                scene.hasOrigin = true;
        } else if (name == u"ImageDimensions") {
            // Wherever it stands: with several photogroups the last one shapes the frustums.
            walkElement(xml, [&](QStringView n) {
                if (n == u"Width")
                    scene.imageWidth = elementText(xml).toFloat();
                else if (n == u"Height")
                    scene.imageHeight = elementText(xml).toFloat();
                else
                    return false;
                return true;
            });
        } else if (name == u"FocalLengthPixels") {
            // As with the image size, a later value replaces an earlier one.
            scene.focalPx = elementText(xml).toFloat();
        } else if (name == u"Photo") {
            readPhotoPose(xml, scene.cameras);
        } else if (name == u"TiePoint") {
            // The index advances for every TiePoint element, including one without a position, so
            // it is the point's place in the file.
            readTiePointPreview(xml, tiePointIndex++, preview);
        }
    }
    // Must come before the emptiness test, which looks at the finished point list.
    preview.finish();
    // A file damaged partway keeps what was read and gets no error text. Only when nothing was
    // found does the reader's state decide between invalid XML and an empty result.
    if (scene.cameras.isEmpty() && scene.points.isEmpty())
        scene.error = xml.hasError() ? QStringLiteral("不是有效的空三结果 XML 文件") : QStringLiteral("空三结果中没有相机和连接点");
    return scene;
}

} // namespace scene
