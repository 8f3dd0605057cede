/*
 * Turns the engine's JSON into a list of camera groups plus a lookup from image path to camera id.
 * The file reader passes its bytes to the in-memory parser, which fills the camera list before it
 * walks the images, because each image is attached to a camera already listed. Absent or wrongly
 * typed values read as 0 or empty text and do not stop the read.
 */
#include "scene/image_meta_index.h"

#include "common/task_files.h"
#include "scene/image_path_key.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace scene {

namespace {

ImageMetaCamera cameraFrom(const QJsonObject& element)
{
    ImageMetaCamera camera;
    camera.id = element.value(QLatin1String("id")).toInt(0);
    const QJsonObject meta = element.value(QLatin1String("meta_data")).toObject();
    camera.cameraName = meta.value(QLatin1String("camera_name")).toString();
    camera.exifId = meta.value(QLatin1String("exif_id")).toString();
    camera.width = meta.value(QLatin1String("width")).toInt(0);
    camera.height = meta.value(QLatin1String("height")).toInt(0);
    const QJsonArray parameters = meta.value(QLatin1String("parameters")).toArray();
    for (const QJsonValue& v : parameters)
        camera.parameters.append(v.toDouble(0));
    return camera;
}

} // namespace

// Takes the first match, so for a repeated id it returns the camera that the reader gave the
// images to.
const ImageMetaCamera* ImageMetaIndex::findCamera(int id) const
{
    for (const ImageMetaCamera& camera : cameras) {
        if (camera.id == id)
            return &camera;
    }
    return nullptr;
}

ImageMetaIndex readImageMetaIndex(const QString& stageTaskFile)
{
    return readImageMetaIndexFromBytes(readFileMaybeScrambled(stageTaskFile));
}

ImageMetaIndex readImageMetaIndexFromBytes(const QByteArray& taskText)
{
    const QByteArray bytes = decodeTaskTextIfScrambled(taskText);
    if (bytes.isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    const QJsonObject root = doc.object();

    ImageMetaIndex index;
    const QJsonArray cameras = root.value(QLatin1String("camera_meta_data")).toArray();
    for (const QJsonValue& v : cameras)
        index.cameras.append(cameraFrom(v.toObject()));
    // Image assignments mean nothing without the cameras they point at.
    if (index.cameras.isEmpty())
        return {};

    // Cameras by id, first occurrence, so that each image costs one lookup.
    QHash<int, qsizetype> firstCameraById;
    // Runs backwards because insert overwrites: ids 5, 7, 5 store 5→2, 7→1, then 5→0, leaving the
    // first occurrence.
    for (qsizetype i = index.cameras.size() - 1; i >= 0; --i)
        firstCameraById.insert(index.cameras[i].id, i);

    const QJsonArray images = root.value(QLatin1String("image_meta_data")).toArray();
    for (const QJsonValue& v : images) {
        const QJsonObject element = v.toObject();
        const QString path = element.value(QLatin1String("path")).toString();
        const int cameraId = element.value(QLatin1String("meta_data")).toObject().value(QLatin1String("camera_id")).toInt(0);
        // An absent camera_id reads as 0, so ids below 1 count as unassigned.
        if (path.isEmpty() || cameraId < 1)
            continue;
        // Stored before the camera is looked up, so the id may be one for which findCamera gives
        // null. When two paths share a key, the later assignment wins.
        index.cameraIdByPathKey.insert(imagePathKey(path), cameraId);
        const auto camera = firstCameraById.constFind(cameraId);
        if (camera != firstCameraById.cend())
            index.cameras[*camera].images.append(path);
    }
    return index;
}

} // namespace scene
