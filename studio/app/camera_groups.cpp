/*
 * Finds a project's camera groups by letting the engine pack the image metadata and reading the
 * result. `readCameraGroupsViaPack` writes the task file, runs the engine behind a progress dialog
 * that can be cancelled, and passes the stage file to `cameraGroupsFromStage`, which brings each
 * entry into a uniform record. An empty list means failure, cancellation or no cameras; all but
 * cancellation also show a warning. The remaining functions turn a group into text for display.
 */
#include "app/camera_groups.h"

#include "common/task_files.h"
#include "core/algorithm_client.h"
#include "core/project_record.h"
#include "ui/user_prompts.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProgressDialog>

namespace {

const QString kTitle = QStringLiteral("相机参数");
constexpr int kParameterCount = 9;
// All three lock bits together; this is the default for a vendor's calibration that carries no
// lock flags.
constexpr int kAllLocked = CameraOverride::LockFocal | CameraOverride::LockPrincipalPoint | CameraOverride::LockDistortion;
// What the studio reports for an engine that ended abnormally (it has no exit code then).
constexpr int kCrashedCode = -2;

} // namespace

// Holds the session's runs for the lifetime of this object, so every return path releases them. A
// null session is allowed and makes both ends do nothing; otherwise the session must outlive the
// hold.
SessionRunHold::SessionRunHold(ProjectSession* session) : session_(session)
{
    if (session_)
        session_->holdRuns();
}

SessionRunHold::~SessionRunHold()
{
    if (session_)
        session_->releaseRuns();
}

QString focalSourceDescription(int focalSource)
{
    switch (focalSource) {
    case 1: return QStringLiteral("XMP / 厂商预标定");
    case 2: return QStringLiteral("内置机型表");
    case 3: return QStringLiteral("EXIF 毫米焦距 + 传感器库换算");
    case 4: return QStringLiteral("EXIF 35mm 等效焦距换算");
    case 5: return QStringLiteral("默认估计 1.2×max(宽,高)，建议核对");
    default: return QStringLiteral("未知");
    }
}

// Keeps the order of the file. Missing or mistyped keys turn into empty strings and zeros instead
// of errors, and a stage without the camera array gives an empty list.
QList<CameraGroupInfo> cameraGroupsFromStage(const QJsonObject& stage)
{
    QList<CameraGroupInfo> groups;
    for (const QJsonValue& value : stage.value(QLatin1String("camera_meta_data")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QJsonObject meta = entry.value(QLatin1String("meta_data")).toObject();
        CameraGroupInfo g;
        g.group = entry.value(QLatin1String("group")).toString();
        g.cameraName = meta.value(QLatin1String("camera_name")).toString();
        g.exifId = meta.value(QLatin1String("exif_id")).toString();
        g.width = meta.value(QLatin1String("width")).toInt(0);
        g.height = meta.value(QLatin1String("height")).toInt(0);
        g.focalSource = meta.value(QLatin1String("focal_source")).toInt(0);
        // A missing key reads as 0, the same as no lock set; the rule for vendor calibrations
        // below tests for this value.
        g.lockFlags = meta.value(QLatin1String("lock_flags")).toInt(0);
        const QJsonArray parameters = meta.value(QLatin1String("parameters")).toArray();
        for (int i = 0; i < kParameterCount; ++i)
            g.parameters.append(i < parameters.size() ? parameters.at(i).toDouble(0.0) : 0.0);
        // The adjustment works with one focal length for both axes.
        const double focal = (g.parameters[0] + g.parameters[1]) * 0.5;
        // Both entries take the mean: 3650 and 3654 become 3652 twice. Indexing is valid because
        // the loop above always appends nine values, padding a short array with zeros.
        g.parameters[0] = focal;
        g.parameters[1] = focal;
        // A vendor's calibration is trusted as it is unless the group says otherwise.
        if (g.lockFlags == 0 && g.focalSource == 1)
            g.lockFlags = kAllLocked;
        groups.append(g);
    }
    return groups;
}

QString cameraTabTitle(const CameraGroupInfo& group, int index)
{
    // Takes the part after the last separator of either kind: "D:/flight/cam1" has it at index 9,
    // so the title is "cam1". With no separator both searches give -1, and `mid(0)` keeps the
    // whole name. A trailing separator leaves nothing, which leads to the camera name and then to
    // a number counted from 1.
    QString title = group.group.mid(qMax(group.group.lastIndexOf(QLatin1Char('/')),
                                         group.group.lastIndexOf(QLatin1Char('\\'))) + 1);
    if (title.isEmpty())
        title = group.cameraName;
    if (title.isEmpty())
        title = QStringLiteral("相机 %1").arg(index + 1);
    return title;
}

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
    // Only an empty setting is filled in, with the `data` folder beside the engine: an engine in
    // /opt/vorn gives /opt/vorn/data.
    if (spec.value(QLatin1String("gdal_folder")).toString().isEmpty())
        spec.insert(QStringLiteral("gdal_folder"), QFileInfo(engine).absolutePath() + QStringLiteral("/data"));

    // Without a project folder there is no working directory to pack into.
    const QString workingDir = project.workingDir();
    const QString taskPath = workingDir + QStringLiteral("/task.json");
    // Taken before the task file is written and kept until the stage file has been read, because
    // the event loop below still delivers user actions meanwhile.
    const SessionRunHold hold(session);
    // The order matters: an empty directory would make the path "/task.json", and the first test
    // stops before anything is created or written there.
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
        // Other errors are left to the exit checks below; a crash, for one, also emits `finished`.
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
    // A failed start can be reported inside `start()`, before the loop runs. `quit()` has no
    // effect on a loop that is not running, so without the flag `exec()` would wait forever.
    if (!ended)
        loop.exec();

    // Cancelling kills the engine, which then looks like a crash. Testing for it first keeps the
    // user's own choice from raising a warning.
    if (progress.wasCanceled())
        return {};
    // Closing the dialog also emits `canceled`, so this has to come after the test above.
    progress.close();
    if (!startError.isEmpty()) {
        prompts.warning(parent, kTitle,
                        QStringLiteral("影像元数据解析失败（引擎无法启动：%1）。").arg(startError));
        return {};
    }
    // The exit code means something only after a normal exit, so the status is looked at first.
    const bool crashed = process.exitStatus() != QProcess::NormalExit;
    if (crashed || process.exitCode() != 0) {
        prompts.warning(parent, kTitle,
                        QStringLiteral("影像元数据解析失败（引擎 pack 返回 %1）。\n请检查影像文件是否完整可读。")
                            .arg(crashed ? kCrashedCode : process.exitCode()));
        return {};
    }

    const QString stageName = stageTaskFileName(QStringLiteral("at"));
    // A missing file, unreadable JSON or a top level that is not an object is expected to end here
    // as an empty object, handled by one warning.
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
