/*
 * Reads the JSON inputs of the report into plain records and lookup tables. readCameraMeta comes
 * first: it links image ids to paths and path keys to camera ids. readImagePosResiduals then uses
 * the id table to move records from image ids to path keys, the form in which the charts look them
 * up. Wrong types fall back to defaults at each step, so callers need no error handling.
 */
#include "report/report_inputs.h"

#include "common/task_files.h"
#include "scene/image_path_key.h"

#include <QJsonDocument>

namespace {

int intOf(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toInt(0);
}

QString textOf(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

} // namespace

QJsonObject readJsonObjectFile(const QString& path)
{
    const QJsonDocument doc = readJsonFile(path);
    return doc.isObject() ? doc.object() : QJsonObject();
}

QJsonArray readJsonArrayFile(const QString& path)
{
    const QJsonDocument doc = readJsonFile(path);
    return doc.isArray() ? doc.array() : QJsonArray();
}

QString imageIdText(const QJsonValue& id)
{
    if (id.isString())
        return id.toString();
    // Ids become text so that 7 and "7" meet under one key. A value that is neither a string nor a
    // number gives "0".
    return QString::number(id.toInteger(0));
}

CameraMeta readCameraMeta(const QString& stageTaskFile)
{
    CameraMeta meta;
    meta.json = readJsonObjectFile(stageTaskFile);

    const QJsonArray cameras = meta.json.value(QLatin1String("camera_meta_data")).toArray();
    for (const QJsonValue& v : cameras) {
        const QJsonObject element = v.toObject();
        const QJsonObject m = element.value(QLatin1String("meta_data")).toObject();
        CameraMetaEntry e;
        e.id = intOf(element, "id");
        e.group = textOf(element, "group");
        e.cameraName = textOf(m, "camera_name");
        e.exifId = textOf(m, "exif_id");
        e.width = intOf(m, "width");
        e.height = intOf(m, "height");
        e.focalSource = intOf(m, "focal_source");
        e.lockFlags = intOf(m, "lock_flags");
        for (const QJsonValue& p : m.value(QLatin1String("parameters")).toArray())
            e.parameters.append(p.toDouble(0));
        // Pads short lists so that the nine parameters can be read by index without a size check;
        // longer lists are kept whole.
        while (e.parameters.size() < 9)
            e.parameters.append(0);
        // A later camera with the same id replaces the earlier one.
        meta.cameraById.insert(e.id, e);
    }

    const QJsonArray images = meta.json.value(QLatin1String("image_meta_data")).toArray();
    for (const QJsonValue& v : images) {
        const QJsonObject element = v.toObject();
        const QString path = textOf(element, "path");
        // Without a path there is no key to link the image to a photo, so it enters neither table.
        if (path.isEmpty())
            continue;
        meta.pathByImageId.insert(imageIdText(element.value(QLatin1String("id"))), path);
        meta.cameraIdByImage.insert(scene::imagePathKey(path),
                                    intOf(element.value(QLatin1String("meta_data")).toObject(), "camera_id"));
    }
    return meta;
}

QHash<QString, ImagePosResidual> readImagePosResiduals(const QJsonObject& qualityFile, const CameraMeta& meta)
{
    QHash<QString, ImagePosResidual> out;
    const QJsonArray records = qualityFile.value(QLatin1String("image_data")).toArray();
    for (const QJsonValue& v : records) {
        const QJsonObject record = v.toObject();
        const QJsonArray residual = record.value(QLatin1String("pos_residual")).toArray();
        // The length is checked before the loop reads three elements; an element that is not a
        // number becomes 0.
        if (residual.size() != 3)
            continue;
        const auto path = meta.pathByImageId.constFind(imageIdText(record.value(QLatin1String("id"))));
        if (path == meta.pathByImageId.constEnd())
            continue;
        ImagePosResidual r;
        for (int i = 0; i < 3; ++i)
            r.residual[i] = residual[i].toDouble(0);
        r.normalized = record.value(QLatin1String("pos_residual_normalized")).toDouble(0);
        // The default is -1 because 0 is a real flag, the one labelled as no RTK.
        r.rtkFlag = record.value(QLatin1String("rtk_flag")).toInt(-1);
        out.insert(scene::imagePathKey(*path), r);
    }
    return out;
}
