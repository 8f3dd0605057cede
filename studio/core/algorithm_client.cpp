#include "core/algorithm_client.h"

#include "core/process_suspension.h"
#include "core/run_history.h"
#include "common/task_files.h"
#include "core/task_spec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSettings>
#include <QTimer>

#include <cmath>

namespace {

constexpr int kSuccess = 11000;
constexpr int kStopped = 11001;
constexpr int kSpecNotParsed = 11025;
constexpr int kFileFailure = 11036;

const QString kNoEngine =
    QStringLiteral("未找到 vorn-engine：请将引擎放到程序目录，或在配置中指定 engine/path");

QString stageAt(const QStringList& stages, int index)
{
    return index >= 0 && index < stages.size() ? stages.at(index) : QString();
}

} // namespace

QString locateEngine()
{
    QSettings settings(QStringLiteral("Tessaly"), QStringLiteral("Tessaly"));
    const QString configured = settings.value(QStringLiteral("engine/path")).toString();
    if (!configured.isEmpty() && QFileInfo(configured).isFile())
        return configured;

    const QString appDir = QCoreApplication::applicationDirPath();
    const QStringList candidates = {
        appDir + QStringLiteral("/vorn-engine"),
        appDir + QStringLiteral("/engine/vorn-engine"),
        QDir::cleanPath(appDir + QStringLiteral("/../../../engine/build/bin/Release/vorn-engine")),
    };
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}

AlgorithmClient::AlgorithmClient(QObject* parent) : QObject(parent) {}

AlgorithmClient::~AlgorithmClient()
{
    // The process must not report back into a client that is half destroyed; a suspended
    // engine is killed as well (SIGKILL reaches a stopped process).
    if (process) {
        disconnect(process, nullptr, this, nullptr);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

void AlgorithmClient::startAerialTriangulation(QString specJson)
{
    runJob(TaskAerialTriangulation, {QStringLiteral("at"), QStringLiteral("opt_at")}, specJson);
}

void AlgorithmClient::startOptimizeAT(QString specJson)
{
    runJob(TaskOptimizeAT, {QStringLiteral("opt_at")}, specJson);
}

void AlgorithmClient::startReconstruct3D(QString specJson)
{
    runJob(TaskReconstruct3D, {QStringLiteral("r3d")}, specJson);
}

void AlgorithmClient::startExportXml(QString)
{
    emit messageLogged(QStringLiteral("成果导出待接入（引擎 export_xml 任务）"));
}

void AlgorithmClient::startStages(QString specJson, QStringList stageList)
{
    if (stageList.isEmpty()) {
        emit messageLogged(QStringLiteral("没有需要执行的阶段"));
        return;
    }
    runJob(TaskPipeline, stageList, specJson);
}

void AlgorithmClient::runJob(Task newTask, const QStringList& newStages, const QString& specJson)
{
    if (isBusy()) {
        emit messageLogged(QStringLiteral("已有任务正在运行，请先停止"));
        return;
    }
    task = newTask;
    stages = newStages;
    stageIndex = -1;
    stopRequested = false;
    killedAfterStop = false;
    pendingFailure.reset();

    const QString engine = locateEngine();
    if (engine.isEmpty()) {
        refuseJob(kNoEngine);
        return;
    }

    const QByteArray specText = specJson.toUtf8();
    workingDir = QJsonDocument::fromJson(specText).object().value(QStringLiteral("working_dir")).toString();
    const TaskSpecWrite written = writeTaskSpecFile(specText, engine);
    taskJsonPath = written.taskFilePath;
    if (!written.ok) {
        refuseJob(written.message);
        return;
    }

    emit started(task);
    emit messageLogged(QStringLiteral("引擎：%1").arg(engine));
    startPack();
}

void AlgorithmClient::refuseJob(const QString& message)
{
    emit messageLogged(message);
    QTimer::singleShot(0, this, [this] {
        if (isBusy() && !process)
            finishJob(kEngineUnavailable);
    });
}

bool AlgorithmClient::startProcess(const QStringList& arguments)
{
    crashDumpPath.clear();
    stepLineCode.reset();
    const QString engine = locateEngine();
    if (engine.isEmpty()) {
        refuseJob(kNoEngine);
        return false;
    }
    process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    connect(process, &QProcess::readyReadStandardOutput, this, &AlgorithmClient::readOutputLines);
    connect(process, &QProcess::finished, this, &AlgorithmClient::onProcessFinished);
    connect(process, &QProcess::errorOccurred, this, &AlgorithmClient::onProcessError);
    // A stop asked for while the process was still starting reaches it as soon as it runs.
    connect(process, &QProcess::started, this, [this] {
        if (stopRequested)
            deliverStop();
    });
    process->start(engine, arguments, QIODevice::ReadWrite);
    return true;
}

void AlgorithmClient::startPack()
{
    emit messageLogged(QStringLiteral("正在打包任务参数（EXIF 解析 / 相机分组 / 坐标系）…"));
    startProcess({QStringLiteral("pack"), taskJsonPath});
}

void AlgorithmClient::startStage(int index)
{
    stageIndex = index;
    const QString stage = stages.at(index);
    const QString path = workingDir + QLatin1Char('/') + stageTaskFileName(stage);
    emit messageLogged(QStringLiteral("启动阶段 %1/%2：%3").arg(index + 1).arg(stages.size()).arg(stage));
    startProcess({QStringLiteral("run"), path, QStringLiteral("--stop-on-eof")});
}

void AlgorithmClient::readOutputLines()
{
    while (process && process->canReadLine())
        handleEventLine(process->readLine());
}

void AlgorithmClient::onProcessError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart || !process || sender() != process)
        return;
    const QString reason = process->errorString();
    releaseProcess();
    emit messageLogged(QStringLiteral("无法启动引擎进程：%1").arg(reason));
    // errorOccurred can arrive from inside QProcess::start; end the job from the event loop.
    QTimer::singleShot(0, this, [this] {
        if (isBusy() && !process)
            finishJob(kEngineUnavailable);
    });
}

void AlgorithmClient::releaseProcess()
{
    if (!process)
        return;
    disconnect(process, nullptr, this, nullptr);
    process->deleteLater();
    process = nullptr;
}

void AlgorithmClient::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (!process || sender() != process)
        return;
    readOutputLines();
    // A last line without its line end still counts (a "finish" line must not be lost).
    if (process->bytesAvailable() > 0)
        handleEventLine(process->readAll());
    releaseProcess();

    const int result = stepResult(exitCode, exitStatus);
    if (result != kSuccess) {
        finishJob(result);
        return;
    }
    if (stageIndex == -1) {
        emit packFinished(workingDir);
        if (pendingFailure) {
            finishJob(*pendingFailure);
            return;
        }
        if (!isBusy())
            return;
    }
    if (stageIndex + 1 < stages.size()) {
        startStage(stageIndex + 1);
        return;
    }
    finishJob(0);
}

// kSuccess means "the step ended well, go on"; anything else is the job's result.
int AlgorithmClient::stepResult(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (exitStatus == QProcess::CrashExit) {
        // The client's own kill after a stop is no crash.
        if (killedAfterStop || (stopRequested && stageIndex == -1))
            return -1;
        if (crashDumpPath.isEmpty())
            emit messageLogged(QStringLiteral("引擎进程异常退出（崩溃已被隔离，界面不受影响）"));
        else
            emit messageLogged(
                QStringLiteral("引擎进程异常退出，已生成崩溃转储：%1（请随「联系我们」反馈）").arg(crashDumpPath));
        return -2;
    }
    // A step that ended after a stop request counts as stopped whatever it returned: the user
    // asked for the job to end, so no further stage starts.
    if (stopRequested)
        return -1;
    if (stepLineCode) {
        if (*stepLineCode == kSuccess)
            return kSuccess;
        if (*stepLineCode == kStopped)
            return -1;
        return *stepLineCode;
    }
    return exitCode == 0 ? kSuccess : exitCode;
}

void AlgorithmClient::failJob(int retCode, const QString& message)
{
    if (!isBusy())
        return;
    emit messageLogged(message);
    if (process) {
        // A stage is running: end it and report the given code when it has gone.
        pendingFailure = retCode;
        killEngine();
        return;
    }
    pendingFailure = retCode;
}

void AlgorithmClient::killEngine()
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    stopRequested = true;
    killedAfterStop = true;
    process->kill();
}

void AlgorithmClient::finishJob(int retCode)
{
    if (pendingFailure && retCode == -1 && killedAfterStop)
        retCode = *pendingFailure;
    task = TaskNone;
    stages.clear();
    stageIndex = -1;
    paused = false;
    pendingFailure.reset();
    emit finished(retCode);
}

void AlgorithmClient::stop()
{
    if (!isBusy())
        return;
    if (paused) {
        if (process && process->state() == QProcess::Running) {
            if (resumeProcess(process->processId())) {
                paused = false;
                emit messageLogged(QStringLiteral("已恢复运行"));
            }
        } else {
            paused = false;
        }
    }
    stopRequested = true;
    deliverStop();
}

void AlgorithmClient::deliverStop()
{
    if (!process || process->state() != QProcess::Running)
        return;
    if (stageIndex == -1) {
        process->kill();
    } else {
        emit messageLogged(QStringLiteral("已发送停止请求，等待引擎在检查点退出…"));
        process->write("stop\n");
    }
}

bool AlgorithmClient::pauseEngine()
{
    if (!isBusy() || paused || !process || process->state() != QProcess::Running)
        return false;
    if (!suspendProcess(process->processId()))
        return false;
    paused = true;
    emit messageLogged(QStringLiteral("已暂停（引擎进程挂起，内存/显存保持占用）"));
    return true;
}

bool AlgorithmClient::resumeEngine()
{
    if (!paused)
        return false;
    if (!process || process->state() != QProcess::Running) {
        paused = false;
        return false;
    }
    if (!resumeProcess(process->processId()))
        return false;
    paused = false;
    emit messageLogged(QStringLiteral("已恢复运行"));
    return true;
}

void AlgorithmClient::handleEventLine(const QByteArray& rawLine)
{
    const QByteArray line = rawLine.trimmed();
    if (!line.startsWith('{'))
        return;
    const QJsonObject event = QJsonDocument::fromJson(line).object();
    const QString name = event.value(QStringLiteral("event")).toString();

    if (name == QLatin1String("start")) {
        const QString engineCommit = event.value(QStringLiteral("engine_commit")).toString();
        const QString corvaCommit = event.value(QStringLiteral("corva_commit")).toString();
        if (engineCommit.isEmpty())
            return;
        QString text = QStringLiteral("引擎版本：%1").arg(engineCommit);
        if (!corvaCommit.isEmpty() && corvaCommit != engineCommit)
            text += QStringLiteral("（警告：算法库版本 %1 与引擎不一致）").arg(corvaCommit);
        emit messageLogged(text);
    } else if (name == QLatin1String("progress")) {
        const int step = event.value(QStringLiteral("step")).toInt(0);
        float f = static_cast<float>(event.value(QStringLiteral("total")).toDouble(0.0));
        if (std::isnan(f))
            f = 0.0f; // a NaN would pass every clamp and reach the percent conversion
        const int n = static_cast<int>(stages.size());
        float p = n != 0 ? (static_cast<float>(stageIndex) + f) / static_cast<float>(n) : f;
        const QString stage = stageAt(stages, stageIndex);
        auto clamp01 = [](float v) { return v > 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v); };
        emit progressChanged(stage, step, clamp01(f), clamp01(p));
    } else if (name == QLatin1String("message")) {
        emit messageLogged(event.value(QStringLiteral("text")).toString());
    } else if (name == QLatin1String("block")) {
        const QString id = event.value(QStringLiteral("id")).toString();
        const int total = event.value(QStringLiteral("total")).toInt(0);
        if (event.value(QStringLiteral("state")).toString() == QLatin1String("done"))
            emit blockFinished(id, event.value(QStringLiteral("done")).toInt(0), total);
        else
            emit blockChanged(id, event.value(QStringLiteral("current")).toInt(0), total);
    } else if (name == QLatin1String("packed")) {
        emit messageLogged(QStringLiteral("已生成任务文件：%1").arg(event.value(QStringLiteral("path")).toString()));
    } else if (name == QLatin1String("finish")) {
        const int code = event.value(QStringLiteral("code")).toInt(0);
        const QJsonObject result = event.value(QStringLiteral("result")).toObject();
        stepLineCode = code;
        if (code != kSuccess) {
            emit messageLogged(QStringLiteral("阶段失败：%1（%2）— %3")
                                   .arg(code)
                                   .arg(event.value(QStringLiteral("name")).toString(),
                                        result.value(QStringLiteral("last_message")).toString()));
        }
        appendRunHistory(result, code);
    } else if (name == QLatin1String("error")) {
        const QString text = event.value(QStringLiteral("text")).toString();
        // Only the pack step's per-stage failure carries its code; the shell's other error
        // lines each end the program with a fixed code.
        if (event.contains(QStringLiteral("code")))
            stepLineCode = event.value(QStringLiteral("code")).toInt(kFileFailure);
        else
            stepLineCode = text == QLatin1String("spec json parse failed") ? kSpecNotParsed : kFileFailure;
        emit messageLogged(QStringLiteral("引擎错误：%1").arg(text));
    } else if (name == QLatin1String("crash_dump")) {
        crashDumpPath = event.value(QStringLiteral("path")).toString();
    }
}

void AlgorithmClient::appendRunHistory(const QJsonObject& result, int code)
{
    if (workingDir.isEmpty())
        return;
    appendRunHistoryEntry(workingDir, makeRunHistoryEntry(result, code, stageAt(stages, stageIndex)));
}
