/*
 * Looks up one image in a stage task's JSON and copies its accuracy figures, solution flag and
 * accuracy source into a record, whose label methods turn the two codes into display text. The
 * file form only opens and reads; the byte form does the parsing. A lookup that fails at any step
 * returns a default record, so test found before using the figures.
 */
#include "scene/pos_sigma.h"
#include "common/whole_file.h"

#include "common/task_files.h"
#include "scene/image_path_key.h"
#include "scene/task_json.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace scene {

QString PosSigmaInfo::rtkFlagLabel() const
{
    switch (rtkFlag) {
    case 0:
        return QStringLiteral("未使用 RTK");
    case 16:
        return QStringLiteral("单点解");
    case 34:
        return QStringLiteral("RTK 浮点解");
    case 50:
        return QStringLiteral("RTK 固定解");
    default:
        return QStringLiteral("无解状态信息");
    }
}

QString PosSigmaInfo::posSigmaSourceLabel() const
{
    switch (posSigmaSource) {
    case 1:
        return QStringLiteral("XMP 实测精度");
    case 2:
        return QStringLiteral("厂商精度字段");
    case 3:
        return QStringLiteral("按解状态查表");
    case 4:
        return QStringLiteral("默认值");
    case 5:
        return QStringLiteral("外部 POS 文件");
    default:
        return {};
    }
}

PosSigmaInfo readPosSigma(const QString& stageTaskFile, const QString& imagePath)
{
    QFile file(stageTaskFile);
    if (!openRegularFile(file, kTaskFileMaxBytes))
        return {};
    return readPosSigmaFromBytes(file.readAll(), imagePath);
}

PosSigmaInfo readPosSigmaFromBytes(const QByteArray& taskText, const QString& imagePath)
{
    // Empty or broken text comes back as a null document, so this one test covers it along with
    // JSON whose top level is not an object.
    const QJsonDocument doc = taskJsonFromBytes(taskText);
    if (!doc.isObject())
        return {};
    // Both paths go through imagePathKey, so keys are compared with keys and never with a raw
    // path.
    const QString key = imagePathKey(imagePath);
    const QJsonArray images = doc.object().value(QLatin1String("image_meta_data")).toArray();
    for (const QJsonValue& v : images) {
        const QJsonObject element = v.toObject();
        if (imagePathKey(element.value(QLatin1String("path")).toString()) != key)
            continue;
        // Only the first entry for the image counts, usable or not.
        const QJsonObject meta = element.value(QLatin1String("meta_data")).toObject();
        const QJsonArray sigma = meta.value(QLatin1String("pos_sigma")).toArray();
        if (sigma.size() != 3)
            return {};
        PosSigmaInfo info;
        for (int k = 0; k < 3; ++k)
            info.sigma[k] = sigma[k].toDouble(0);
        // -1 rather than 0 for a missing flag, because 0 has a label of its own while -1 falls to
        // the default text.
        info.rtkFlag = meta.value(QLatin1String("rtk_flag")).toInt(-1);
        // 0 matches no source code, so its label is empty.
        info.posSigmaSource = meta.value(QLatin1String("pos_sigma_source")).toInt(0);
        info.found = true;
        return info;
    }
    return {};
}

} // namespace scene
