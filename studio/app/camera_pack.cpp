#include "app/camera_pack.h"

#include "common/task_files.h"
#include "core/algorithm_client.h"
#include "core/project_record.h"
#include "ui/user_prompts.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QProgressDialog>

namespace {

const QString kTitle = QStringLiteral("相机参数");
// What the studio reports for an engine that ended abnormally (it has no exit code then).
constexpr int kCrashedCode = -2;

} // namespace

QList<CameraGroupInfo> readCameraGroupsViaPack(QWidget* parent, ProjectRecord& project, ProjectSession* session)
{
    UserPrompts& prompts = UserPrompts::current();
    const QString engine = locateEngine();
    if (engine.isEmpty()) {
        prompts.warning(parent, kTitle, QStringLiteral("未找到 vorn-engine，无法解析相机参数。"));
        return {};
    }

    QJsonObject spec = project.buildTaskSpec(QStringLiteral("at"));
    spec.insert(QStringLiteral("task"), QStringLiteral("at"));
    if (spec.value(QLatin1String("gdal_folder")).toString().isEmpty())
        spec.insert(QStringLiteral("gdal_folder"), QFileInfo(engine).absolutePath() + QStringLiteral("/data"));

    // Without a project folder there is no working directory to pack into.
    const QString workingDir = project.workingDir();
    const QString taskPath = workingDir + QStringLiteral("/task.json");
    const SessionRunHold hold(session);
    if (workingDir.isEmpty() || !QDir().mkpath(workingDir) || !writeScrambledJson(taskPath, QJsonDocument(spec))) {
        prompts.warning(parent, kTitle, QStringLiteral("无法写入任务规格文件：%1").arg(taskPath));
        return {};
    }

    QProgressDialog progress(QStringLiteral("正在解析影像元数据（EXIF / 相机分组）…"), QStringLiteral("取消"), 0, 0, parent);
    progress.setObjectName(QStringLiteral("cameraPackProgress"));
    progress.setWindowTitle(kTitle);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    // Arms the 300 ms show timer; the busy bar itself never moves.
    progress.setValue(0);

    QProcess process;
    QEventLoop loop;
    bool ended = false;
    QString startError;
    QObject::connect(&process, &QProcess::finished, &loop, [&] {
        ended = true;
        loop.quit();
    });
    // A program that cannot be started never finishes; the wait must end all the same.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        startError = process.errorString();
        ended = true;
        loop.quit();
    });
    QObject::connect(&progress, &QProgressDialog::canceled, &process, &QProcess::kill);
    // The engine's event lines are not read here: only its exit code and the packed file count.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(engine, {QStringLiteral("pack"), taskPath}, QIODevice::ReadWrite);
    if (!ended)
        loop.exec();

    if (progress.wasCanceled())
        return {};
    progress.close();
    if (!startError.isEmpty()) {
        prompts.warning(parent, kTitle,
                        QStringLiteral("影像元数据解析失败（引擎无法启动：%1）。").arg(startError));
        return {};
    }
    const bool crashed = process.exitStatus() != QProcess::NormalExit;
    if (crashed || process.exitCode() != 0) {
        prompts.warning(parent, kTitle,
                        QStringLiteral("影像元数据解析失败（引擎 pack 返回 %1）。\n请检查影像文件是否完整可读。")
                            .arg(crashed ? kCrashedCode : process.exitCode()));
        return {};
    }

    const QString stageName = stageTaskFileName(QStringLiteral("at"));
    const QJsonObject stage = readJsonFile(workingDir + QLatin1Char('/') + stageName).object();
    if (stage.isEmpty()) {
        prompts.warning(parent, kTitle, QStringLiteral("未找到打包产物 %1。").arg(stageName));
        return {};
    }
    const QList<CameraGroupInfo> groups = cameraGroupsFromStage(stage);
    if (groups.isEmpty())
        prompts.warning(parent, kTitle, QStringLiteral("打包产物中没有相机信息。"));
    return groups;
}
