/*
 * Turns the text of a task spec into the file the engine reads: parse, complete, check the working
 * directory, write, then clean up. Each failure returns early with ok still false.
 */
#include "core/task_spec.h"

#include "common/task_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

// The spec is taken by value, so the caller's object stays as it was.
QJsonObject completeTaskSpec(QJsonObject spec, const QString& enginePath)
{
    const QJsonValue gdal = spec.value(QLatin1String("gdal_folder"));
    // With the engine at /opt/vorn/engine the folder becomes /opt/vorn/data; a non-empty string
    // already present is kept.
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
    // Removed only after the new file is written, so a failed write leaves the old one in place.
    QFile::remove(workingDir + QStringLiteral("/task_spec.json"));
    result.ok = true;
    return result;
}
