#include "core/algorithm_client.h"

#include "common/task_files.h"
#include "core/engine_output.h"
#include "core/json_fields.h"
#include "core/process_suspension.h"
#include "core/run_history.h"
#include "core/studio_settings.h"
#include "core/task_spec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QTimer>

#include <cmath>
#include <memory>

#include <unistd.h>

namespace {

constexpr int kSuccess = 11000;
constexpr int kStopped = 11001;
constexpr int kSpecNotParsed = 11025;
constexpr int kFileFailure = 11036;

const QString kNoEngine =
    QStringLiteral("未找到 vorn-engine：请将引擎放到程序目录，或在配置中指定 engine/path");
const QString kLineCut = QStringLiteral("引擎输出的一行超过 1 MiB，已截去前面的部分");

QString stageAt(const QStringList& stages, int index)
{
    return index >= 0 && index < stages.size() ? stages.at(index) : QString();
}

} // namespace

QString locateEngine()
{
    const QString configured = StudioSettings::enginePath();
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
    if (m_process) {
        disconnect(m_process, nullptr, this, nullptr);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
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
    m_task = newTask;
    m_stages = newStages;
    m_stageIndex = -1;
    m_stopRequested = false;
    killedAfterStop = false;
    pendingFailure.reset();

    const QString engine = locateEngine();
    if (engine.isEmpty()) {
        refuseJob(kNoEngine);
        return;
    }

    const QByteArray specText = specJson.toUtf8();
    m_workingDir = jsonString(QJsonDocument::fromJson(specText).object(), "working_dir");
    if (!m_workingDir.isEmpty()) {
        QString refusal;
        if (!lockWorkingDir(&refusal)) {
            refuseJob(refusal);
            return;
        }
    }
    const TaskSpecWrite written = writeTaskSpecFile(specText, engine);
    m_taskJsonPath = written.taskFilePath;
    if (!written.ok) {
        refuseJob(written.message);
        return;
    }

    emit started(m_task);
    emit messageLogged(QStringLiteral("引擎：%1").arg(engine));
    startPack();
}

bool AlgorithmClient::lockWorkingDir(QString* refusal)
{
    // A folder that cannot be made holds no other run either; writing "task.json" into it then
    // fails with its own message.
    if (!QDir().mkpath(m_workingDir))
        return true;
    auto lock = std::make_unique<QLockFile>(m_workingDir + QLatin1Char('/') + QLatin1String(kRunLockFileName));
    // Only a lock whose process has gone is stale; a long stage may hold it for days.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        m_runLock = std::move(lock);
        return true;
    }
    qint64 pid = 0;
    QString host;
    QString application;
    lock->getLockInfo(&pid, &host, &application);
    *refusal = lock->error() == QLockFile::LockFailedError
        ? QStringLiteral("该工作目录正由另一个运行使用（进程 %1）：%2；请等它结束后再运行")
              .arg(pid)
              .arg(QDir::toNativeSeparators(m_workingDir))
        : QStringLiteral("无法在工作目录中建立运行锁：%1").arg(QDir::toNativeSeparators(m_workingDir));
    return false;
}

void AlgorithmClient::refuseJob(const QString& message)
{
    emit messageLogged(message);
    QTimer::singleShot(0, this, [this] {
        if (isBusy() && !m_process)
            finishJob(kEngineUnavailable);
    });
}

bool AlgorithmClient::startProcess(const QStringList& arguments)
{
    m_crashDumpPath.clear();
    stepLineCode.reset();
    m_output.reset();
    m_cutLogged = false;
    const QString engine = locateEngine();
    if (engine.isEmpty()) {
        refuseJob(kNoEngine);
        return false;
    }
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &AlgorithmClient::readOutputLines);
    connect(m_process, &QProcess::finished, this, &AlgorithmClient::onProcessFinished);
    connect(m_process, &QProcess::errorOccurred, this, &AlgorithmClient::onProcessError);
    // A stop asked for while the process was still starting reaches it as soon as it runs.
    connect(m_process, &QProcess::started, this, [this] {
        if (m_stopRequested)
            deliverStop();
    });
    // A process group of its own: a paused (stopped) engine in the studio's group would get the
    // kernel's hang-up whenever that group is left orphaned, and the engine takes a hang-up for a
    // stop. The studio's stop, pause and end reach it by its pid and its standard input.
    m_process->setChildProcessModifier([] { ::setpgid(0, 0); });
    m_process->start(engine, arguments, QIODevice::ReadWrite);
    return true;
}

void AlgorithmClient::startPack()
{
    emit messageLogged(QStringLiteral("正在打包任务参数（EXIF 解析 / 相机分组 / 坐标系）…"));
    startProcess({QStringLiteral("pack"), m_taskJsonPath});
}

void AlgorithmClient::startStage(int index)
{
    m_stageIndex = index;
    const QString stage = m_stages.at(index);
    const QString path = m_workingDir + QLatin1Char('/') + stageTaskFileName(stage);
    emit messageLogged(QStringLiteral("启动阶段 %1/%2：%3").arg(index + 1).arg(m_stages.size()).arg(stage));
    startProcess({QStringLiteral("run"), path, QStringLiteral("--stop-on-eof")});
}

void AlgorithmClient::readOutputLines()
{
    if (m_process)
        m_output.feed(m_process->readAll(), [this](QByteArrayView line) { handleOutputLine(line); });
}

void AlgorithmClient::handleOutputLine(QByteArrayView line)
{
    if (m_output.takeCutNotice() && !m_cutLogged) {
        m_cutLogged = true;
        emit messageLogged(kLineCut);
    }
    handleEventLine(QByteArray::fromRawData(line.data(), line.size()));
}

void AlgorithmClient::onProcessError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart || !m_process || sender() != m_process)
        return;
    const QString reason = m_process->errorString();
    releaseProcess();
    emit messageLogged(QStringLiteral("无法启动引擎进程：%1").arg(reason));
    // errorOccurred can arrive from inside QProcess::start; end the job from the event loop.
    QTimer::singleShot(0, this, [this] {
        if (isBusy() && !m_process)
            finishJob(kEngineUnavailable);
    });
}

void AlgorithmClient::releaseProcess()
{
    if (!m_process)
        return;
    disconnect(m_process, nullptr, this, nullptr);
    m_process->deleteLater();
    m_process = nullptr;
}

void AlgorithmClient::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (!m_process || sender() != m_process)
        return;
    readOutputLines();
    // A last line without its line end still counts (a "finish" line must not be lost).
    m_output.finish([this](QByteArrayView line) { handleOutputLine(line); });
    releaseProcess();

    const int result = stepResult(exitCode, exitStatus);
    if (result != kSuccess) {
        finishJob(result);
        return;
    }
    if (m_stageIndex == -1) {
        emit packFinished(m_workingDir);
        if (pendingFailure) {
            finishJob(*pendingFailure);
            return;
        }
        if (!isBusy())
            return;
    }
    if (m_stageIndex + 1 < m_stages.size()) {
        startStage(m_stageIndex + 1);
        return;
    }
    finishJob(0);
}

// kSuccess means "the step ended well, go on"; anything else is the job's result.
int AlgorithmClient::stepResult(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (exitStatus == QProcess::CrashExit) {
        // The client's own kill after a stop is no crash.
        if (killedAfterStop || (m_stopRequested && m_stageIndex == -1))
            return -1;
        if (m_crashDumpPath.isEmpty())
            emit messageLogged(QStringLiteral("引擎进程异常退出（崩溃已被隔离，界面不受影响）"));
        else
            emit messageLogged(
                QStringLiteral("引擎进程异常退出，已生成崩溃转储：%1（请随「联系我们」反馈）").arg(m_crashDumpPath));
        return -2;
    }
    // A step that ended after a stop request counts as stopped whatever it returned: the user
    // asked for the job to end, so no further stage starts.
    if (m_stopRequested)
        return -1;
    if (stepLineCode) {
        if (*stepLineCode == kSuccess)
            return kSuccess;
        if (*stepLineCode == kStopped)
            return -1;
        return jobResultOfFailure(*stepLineCode);
    }
    return exitCode == 0 ? kSuccess : exitCode;
}

void AlgorithmClient::failJob(int retCode, const QString& message)
{
    if (!isBusy())
        return;
    emit messageLogged(message);
    if (m_process) {
        // A stage is running: end it and report the given code when it has gone.
        pendingFailure = retCode;
        killEngine();
        return;
    }
    pendingFailure = retCode;
}

void AlgorithmClient::killEngine()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_stopRequested = true;
    killedAfterStop = true;
    m_process->kill();
}

void AlgorithmClient::finishJob(int retCode)
{
    if (pendingFailure && retCode == -1 && killedAfterStop)
        retCode = *pendingFailure;
    m_task = TaskNone;
    m_stages.clear();
    m_stageIndex = -1;
    m_paused = false;
    pendingFailure.reset();
    // Released before the news goes out: a receiver may start the next run on this folder.
    m_runLock.reset();
    emit finished(retCode);
}

void AlgorithmClient::stop()
{
    if (!isBusy())
        return;
    if (m_paused) {
        if (m_process && m_process->state() == QProcess::Running) {
            if (resumeProcess(m_process->processId())) {
                m_paused = false;
                emit messageLogged(QStringLiteral("已恢复运行"));
            }
        } else {
            m_paused = false;
        }
    }
    m_stopRequested = true;
    deliverStop();
}

void AlgorithmClient::deliverStop()
{
    if (!m_process || m_process->state() != QProcess::Running)
        return;
    if (m_stageIndex == -1) {
        m_process->kill();
    } else {
        emit messageLogged(QStringLiteral("已发送停止请求，等待引擎在检查点退出…"));
        m_process->write("stop\n");
    }
}

bool AlgorithmClient::pauseEngine()
{
    if (!isBusy() || m_paused || !m_process || m_process->state() != QProcess::Running)
        return false;
    if (!suspendProcess(m_process->processId()))
        return false;
    m_paused = true;
    emit messageLogged(QStringLiteral("已暂停（引擎进程挂起，内存/显存保持占用）"));
    return true;
}

bool AlgorithmClient::resumeEngine()
{
    if (!m_paused)
        return false;
    if (!m_process || m_process->state() != QProcess::Running) {
        m_paused = false;
        return false;
    }
    if (!resumeProcess(m_process->processId()))
        return false;
    m_paused = false;
    emit messageLogged(QStringLiteral("已恢复运行"));
    return true;
}

JobProgress jobProgress(float engineTotal, int stageIndex, int stageCount)
{
    float f = engineTotal;
    if (std::isnan(f))
        f = 0.0f; // a NaN would pass every clamp and reach the percent conversion
    const float p = stageCount != 0 ? (static_cast<float>(stageIndex) + f) / static_cast<float>(stageCount) : f;
    auto clamp01 = [](float v) { return v > 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v); };
    return {clamp01(f), clamp01(p)};
}

int jobResultOfFailure(int code)
{
    // The job's own results (0 success, -1 stopped, -2 crashed, -3 no engine) must not be taken
    // from a failure code of the library.
    return code <= 0 ? AlgorithmClient::kFailureCodeOutOfRange : code;
}

void AlgorithmClient::handleEventLine(const QByteArray& rawLine)
{
    for (const QJsonObject& event : engineEventObjects(rawLine))
        handleEvent(event);
}

void AlgorithmClient::handleEvent(const QJsonObject& event)
{
    const QString name = jsonString(event, "event");

    if (name == QLatin1String("start")) {
        const QString engineCommit = jsonString(event, "engine_commit");
        const QString corvaCommit = jsonString(event, "corva_commit");
        if (engineCommit.isEmpty())
            return;
        QString text = QStringLiteral("引擎版本：%1").arg(engineCommit);
        if (!corvaCommit.isEmpty() && corvaCommit != engineCommit)
            text += QStringLiteral("（警告：算法库版本 %1 与引擎不一致）").arg(corvaCommit);
        emit messageLogged(text);
    } else if (name == QLatin1String("progress")) {
        const int step = jsonInt(event, "step", 0);
        const JobProgress progress = jobProgress(static_cast<float>(jsonDouble(event, "total", 0.0)), m_stageIndex,
                                                 static_cast<int>(m_stages.size()));
        emit progressChanged(stageAt(m_stages, m_stageIndex), step, progress.engineTotal, progress.totalProgress);
    } else if (name == QLatin1String("message")) {
        emit messageLogged(jsonString(event, "text"));
    } else if (name == QLatin1String("block")) {
        const QString id = jsonString(event, "id");
        const int total = jsonInt(event, "total", 0);
        if (jsonString(event, "state") == QLatin1String("done"))
            emit blockFinished(id, jsonInt(event, "done", 0), total);
        else
            emit blockChanged(id, jsonInt(event, "current", 0), total);
    } else if (name == QLatin1String("packed")) {
        emit messageLogged(QStringLiteral("已生成任务文件：%1").arg(jsonString(event, "path")));
    } else if (name == QLatin1String("finish")) {
        const int code = jsonInt(event, "code", 0);
        const QJsonObject result = event.value(QStringLiteral("result")).toObject();
        stepLineCode = code;
        if (code != kSuccess) {
            emit messageLogged(QStringLiteral("阶段失败：%1（%2）— %3")
                                   .arg(code)
                                   .arg(jsonString(event, "name"),
                                        jsonString(result, "last_message")));
        }
        appendRunHistory(result, code);
    } else if (name == QLatin1String("error")) {
        const QString text = jsonString(event, "text");
        // Only the pack step's per-stage failure carries its code; the shell's other error
        // lines each end the program with a fixed code.
        if (event.contains(QStringLiteral("code")))
            stepLineCode = jsonInt(event, "code", kFileFailure);
        else
            stepLineCode = text == QLatin1String("spec json parse failed") ? kSpecNotParsed : kFileFailure;
        emit messageLogged(QStringLiteral("引擎错误：%1").arg(text));
    } else if (name == QLatin1String("crash_dump")) {
        m_crashDumpPath = jsonString(event, "path");
    }
}

void AlgorithmClient::appendRunHistory(const QJsonObject& result, int code)
{
    if (m_workingDir.isEmpty())
        return;
    appendRunHistoryEntry(m_workingDir, makeRunHistoryEntry(result, code, stageAt(m_stages, m_stageIndex)));
}
