#include "scene/image_key_map.h"
#include "common/whole_file.h"

#include "common/task_files.h"
#include "scene/image_path_key.h"
#include "scene/task_json.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace {

// Integral ids beyond 2^53 cannot be told apart as JSON numbers; they are not used.
constexpr double kMaxExactInteger = 9007199254740992.0;

QString keyText(const QJsonValue& id)
{
    if (id.isString())
        return id.toString();
    if (!id.isDouble())
        return {};
    const double d = id.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > kMaxExactInteger)
        return {};
    return QString::number(qint64(d));
}

} // namespace

ImageKeyMap readImageKeyMap(const QString& stageTaskFile)
{
    QFile file(stageTaskFile);
    if (!openRegularFile(file, kTaskFileMaxBytes))
        return {};
    return readImageKeyMapFromBytes(file.readAll());
}

ImageKeyMap readImageKeyMapFromBytes(const QByteArray& taskText)
{
    ImageKeyMap map;
    const QJsonDocument doc = scene::taskJsonFromBytes(taskText);
    if (!doc.isObject())
        return map;
    const QJsonArray images = doc.object().value(QLatin1String("image_meta_data")).toArray();
    for (const QJsonValue& element : images) {
        const QJsonObject image = element.toObject();
        // An image without an id is left out: mapping it to "0" would hand its marks to
        // whichever photograph the engine calls 0.
        const QString key = keyText(image.value(QLatin1String("id")));
        const QString path = image.value(QLatin1String("path")).toString();
        if (!key.isEmpty() && !path.isEmpty())
            map.insert(scene::imagePathKey(path), key);
    }
    return map;
}
