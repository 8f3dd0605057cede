#include "core/task_spec.h"

#include "core/project_record.h"
#include "core/task_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

constexpr int kNormalFeatures = 20000;
constexpr int kDenseFeatures = 40000;

} // namespace

QJsonObject ProjectRecord::buildTaskSpec() const
{
    QJsonObject spec;
    spec.insert("api_version", 1);
    spec.insert("function", QStringLiteral("pack"));
    spec.insert("working_dir", workingDir());
    spec.insert("project_name", name);
    spec.insert("images", QJsonArray::fromStringList(images));
    spec.insert("resolution_level", quality);
    spec.insert("reconstruct_mode", sceneMode);
    spec.insert("shutter_mode", rollingShutter ? 1 : 0);
    spec.insert("num_features", featureDensity == 1 ? kDenseFeatures : kNormalFeatures);
    spec.insert("epsg", outputEpsg);
    // The engine reads the cached POS store, not the text file the user imported.
    const QString pos = posJsonPath();
    if (!pos.isEmpty() && QFileInfo::exists(pos))
        spec.insert("pos_file", pos);

    const bool mesh = isMeshTask();
    const bool ortho = isOrthoTask();
    spec.insert("products", QJsonObject{{"osgb", mesh && osgb},
                                        {"obj", mesh && obj},
                                        {"las", mesh && las},
                                        {"geotiff", ortho && geotiff},
                                        {"b3dm", mesh && b3dm},
                                        {"pnts", mesh && b3dm},
                                        {"tile_2D", ortho && tile2d},
                                        {"xyz", false}});

    if (!cameraOverrides.isEmpty()) {
        QJsonArray overrides;
        for (const CameraOverride& c : cameraOverrides) {
            QJsonArray parameters;
            for (double p : c.parameters)
                parameters.append(p);
            overrides.append(QJsonObject{{"group", c.group}, {"parameters", parameters}, {"lock_flags", c.lockFlags}});
        }
        spec.insert("camera_overrides", overrides);
    }

    spec.insert("ext", QJsonObject{{"match_mode", matchMode},
                                   {"at_mode", atMode},
                                   {"ortho_cm_per_pixel", orthoCmPerPixel},
                                   {"water_flatten", waterFlatten},
                                   {"smart_hole_fill", smartHoleFill},
                                   {"sheet_output", sheetOutput}});
    return spec;
}

QJsonObject ProjectRecord::buildTaskSpec(const QString& /*stage*/) const
{
    return buildTaskSpec();
}

QJsonObject completeTaskSpec(QJsonObject spec, const QString& enginePath)
{
    const QJsonValue gdal = spec.value(QLatin1String("gdal_folder"));
    if (!gdal.isString() || gdal.toString().isEmpty())
        spec.insert("gdal_folder", QFileInfo(enginePath).absolutePath() + QStringLiteral("/data"));
    spec.insert("task", QStringLiteral("all"));
    return spec;
}

TaskSpecWrite writeTaskSpecFile(const QByteArray& specText, const QString& enginePath)
{
    TaskSpecWrite result;
    const QJsonObject spec = completeTaskSpec(QJsonDocument::fromJson(specText).object(), enginePath);
    const QJsonValue dirValue = spec.value(QLatin1String("working_dir"));
    const QString workingDir = dirValue.isString() ? dirValue.toString() : QString();
    if (workingDir.isEmpty()) {
        result.message = QStringLiteral("任务规格缺少 working_dir");
        return result;
    }
    QDir().mkpath(workingDir);
    result.taskFilePath = workingDir + QStringLiteral("/task.json");
    if (!writeScrambledJson(result.taskFilePath, QJsonDocument(spec))) {
        result.message = QStringLiteral("无法写入任务规格文件：%1").arg(result.taskFilePath);
        return result;
    }
    QFile::remove(workingDir + QStringLiteral("/task_spec.json"));
    result.ok = true;
    return result;
}
