#pragma once
// Completing a task spec for the engine and writing it as "task.json" in its working directory
// (scrambled, replaced whole). ProjectRecord::buildTaskSpec makes the spec itself.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

struct TaskSpecWrite {
    bool ok = false;
    QString taskFilePath;  // working directory + "/task.json"; empty when the spec has no working_dir
    QString message;       // the text to log when ok is false
};

// Adds "gdal_folder" (the engine program's folder + "/data") when missing, not a string or empty,
// and sets "task" to "all".
QJsonObject completeTaskSpec(QJsonObject spec, const QString& enginePath);
// Parses the spec text (a text that does not parse counts as an empty spec), completes it, makes
// the working directory and writes "task.json" there; then removes a legacy "task_spec.json".
// Fails with "任务规格缺少 working_dir" or "无法写入任务规格文件：%1" and then writes nothing.
TaskSpecWrite writeTaskSpecFile(const QByteArray& specText, const QString& enginePath);
