/*
 * Takes one project through an engine run and keeps its state, four progress boxes and log.
 * start() plans the stages from the results on disk, resets the fields of the previous run and
 * hands the task spec to the client; after that the client's signals drive the session until
 * onEngineFinished(). After construction the state changes through setState(), which also stores
 * the last run word in the project file. Control points are written when packing finishes, and a
 * successful run ends with a quality report built in the background.
 */
#include "core/project_session.h"

#include "core/background_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <utility>

namespace {

// The interface commit the studio's build information reports.
const QString kInterfaceCommit = QStringLiteral("7852223");

// True when the file is gone afterwards (also when it never existed).
bool removeIfPresent(const QString& path)
{
    // exists() follows symbolic links and is false for one whose target is gone, so the link
    // itself is tested as well; otherwise it would be left in place and reported as removed.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return true;
    return QFile::remove(path);
}

} // namespace

// Paused counts as running, so a studio closed during a pause is treated at the next start like
// one closed during a run. Idle and Queued give no word, and setState() then leaves the stored
// result of the last run alone.
QString ProjectSession::statusWord(State s)
{
    switch (s) {
    case Running:
    case Paused:
        return QStringLiteral("running");
    case Finished:
        return QStringLiteral("finished");
    case Failed:
        return QStringLiteral("failed");
    case Cancelled:
        return QStringLiteral("cancelled");
    case Idle:
    case Queued:
        break;
    }
    return {};
}

int ProjectSession::percentOf(float value)
{
    // The fraction is cut off, not rounded: 0.375 gives 37, and 100 appears only when the value
    // reaches 1. The negated comparison is what catches NaN, since a plain scaled <= 0 would be
    // false for it.
    const float scaled = value * 100.0f;
    if (!(scaled > 0.0f))
        return 0; // also NaN
    if (scaled >= 100.0f)
        return 100;
    return static_cast<int>(scaled);
}

ProjectSession::ProjectSession(ProjectRecord record, QObject* parent)
    : ProjectSession(std::move(record), SessionServices{}, parent)
{
}

ProjectSession::ProjectSession(ProjectRecord record, SessionServices services, QObject* parent)
    : QObject(parent), project(std::move(record)), m_services(std::move(services))
{
    client = new AlgorithmClient(this);
    loadControlPoints();
    connectClient();

    // The notice is cleared and the project saved, so the migrated values reach the file and the
    // same notice does not come back at the next load.
    const QString note = project.pendingNote;
    project.pendingNote.clear();
    if (!note.isEmpty()) {
        appendLog(note);
        project.save();
    }
    if (project.lastRunState == QLatin1String("running")) {
        // The studio went away while this project ran.
        project.lastRunState = QStringLiteral("cancelled");
        project.save();
    }
    // Must follow the correction of "running" above, so that an interrupted run shows as
    // Cancelled. The state is set directly because nothing has to be stored or announced during
    // construction.
    const QString word = project.lastRunState;
    if (word == QLatin1String("finished"))
        m_state = Finished;
    else if (word == QLatin1String("cancelled"))
        m_state = Cancelled;
    else if (word == QLatin1String("failed"))
        m_state = Failed;
    else
        m_state = Idle;
}

ProjectSession::~ProjectSession() = default;

void ProjectSession::loadControlPoints()
{
    const QString path = project.gcpJsonPath();
    // The order of the tests matters: no path and a successful load return quietly, and so does a
    // missing file, which just means no control points. Only a file that exists but does not load
    // gets the warning.
    if (path.isEmpty() || controlPoints.load(path) || !QFileInfo::exists(path))
        return;
    // The set stays empty, and the file stays as it is for the user to mend or replace.
    appendLog(QStringLiteral("警告：控制点文件无法读取，本次不使用控制点；原文件已保留：%1")
                  .arg(QDir::toNativeSeparators(path)));
}

void ProjectSession::revertControlPointsAfterFailedSave()
{
    appendLog(QStringLiteral("警告：控制点文件写入失败：%1").arg(QDir::toNativeSeparators(project.gcpJsonPath())));
    // Emptied first, so the unsaved edits are gone even when there is no file to load. The count
    // logged below is then that of the file, or 0.
    controlPoints = GcpSet();
    loadControlPoints();
    appendLog(QStringLiteral("本次对控制点的修改未保存，已恢复为文件中的 %1 个控制点").arg(controlPoints.points.size()));
}

void ProjectSession::connectClient()
{
    connect(client, &AlgorithmClient::messageLogged, this, &ProjectSession::appendLog);
    connect(client, &AlgorithmClient::started, this, [this](int) {
        m_stageProgress[0] = 5;
        emit stageProgressChanged();
    });
    // The first box stands for the packing step: 5 once the engine starts, 100 here. The control
    // points are written at this moment, in the working directory the client reports.
    connect(client, &AlgorithmClient::packFinished, this, [this](const QString& workingDir) {
        m_stageProgress[0] = 100;
        emit stageProgressChanged();
        writeControlPoints(workingDir);
    });
    connect(client, &AlgorithmClient::progressChanged, this,
            [this](const QString& stage, int, float engineTotal, float) { onEngineProgress(stage, engineTotal); });
    connect(client, &AlgorithmClient::blockChanged, this, &ProjectSession::onBlockChanged);
    connect(client, &AlgorithmClient::blockFinished, this, &ProjectSession::onBlockFinished);
    connect(client, &AlgorithmClient::finished, this, &ProjectSession::onEngineFinished);
}

void ProjectSession::setState(State s)
{
    if (s == m_state)
        return;
    m_state = s;
    const QString word = statusWord(s);
    // The file is written only when the word changes, so pausing and resuming do not touch the
    // disk. Saving comes before the signal, so listeners find the project already updated.
    if (!word.isEmpty() && word != project.lastRunState) {
        project.lastRunState = word;
        project.save();
    }
    emit stateChanged();
}

bool ProjectSession::hasInitialAt() const
{
    return !project.atBinaryPath().isEmpty();
}

// Example for at_ortho: with no result the stages are at, opt_at, r3d; with a result only r3d;
// with a requested reoptimization and an initial triangulation opt_at, r3d. For the type at with a
// result the list is empty, and start() finishes at once.
QStringList ProjectSession::stagesToRun() const
{
    QStringList stages;
    if (reoptimizeRequested && hasInitialAt())
        stages << QStringLiteral("opt_at");
    else if (project.atResultPath().isEmpty())
        stages << QStringLiteral("at") << QStringLiteral("opt_at");
    if (project.isOrthoTask() || project.isMeshTask())
        stages << QStringLiteral("r3d");
    return stages;
}

void ProjectSession::start()
{
    if (m_state == Running || m_state == Paused || client->isBusy())
        return;
    const QStringList stages = stagesToRun();
    if (stages.isEmpty()) {
        appendLog(QStringLiteral("没有需要执行的阶段（成果已全部生成）"));
        setState(Finished);
        emit runFinished();
        return;
    }
    if (!project.save())
        appendLog(QStringLiteral("警告：项目文件保存失败"));
    // Must be read before the request is cleared on the next line. The request holds for one run
    // only, and the stage test leaves out a request that could not be met for lack of an initial
    // triangulation.
    m_optimizeOnlyRun = reoptimizeRequested && stages.first() == QLatin1String("opt_at");
    reoptimizeRequested = false;
    initStageProgress(stages);
    m_currentBlock = m_blocksDone = m_blockTotal = 0;
    m_atAnnounced = false;
    const QJsonObject spec = project.buildTaskSpec(stages.first());
    appendLog(QStringLiteral("%1（界面版本 %2），阶段序列：%3")
                  .arg(m_optimizeOnlyRun ? QStringLiteral("用控制点重新优化空三") : QStringLiteral("启动重建"),
                       kInterfaceCommit, stages.join(QStringLiteral(" \u2192 "))));
    // Set before the client starts, so that a failure reported from within startStages() is not
    // overwritten by Running.
    setState(Running);
    client->startStages(QString::fromUtf8(QJsonDocument(spec).toJson(QJsonDocument::Compact)), stages);
}

void ProjectSession::holdRuns()
{
    ++runHolds;
}

void ProjectSession::releaseRuns()
{
    // Holds are counted, so two calls of holdRuns() need two releases before the signal goes out.
    // A release without a hold is ignored and the count never drops below 0.
    if (runHolds > 0 && --runHolds == 0)
        emit runHoldReleased();
}

void ProjectSession::setQueued()
{
    if (m_state == Queued || m_state == Running || m_state == Paused)
        return;
    setState(Queued);
}

void ProjectSession::pause()
{
    // The state changes only when the client confirms that the engine was paused; resumeRun()
    // works the same way.
    if (m_state == Running && client->pauseEngine())
        setState(Paused);
}

void ProjectSession::resumeRun()
{
    if (m_state == Paused && client->resumeEngine())
        setState(Running);
}

void ProjectSession::stop()
{
    switch (m_state) {
    case Queued:
        // A queued project has no engine run to end, so the session finishes it here. For a
        // running or paused one the state stays until the client reports back through
        // onEngineFinished().
        setState(Idle);
        emit runFinished();
        break;
    case Running:
    case Paused:
        client->stop();
        break;
    default:
        break;
    }
}

void ProjectSession::appendLog(const QString& line)
{
    m_log.append(line);
    // Drops a block of the oldest lines at once, so a full log is not shifted for every new line.
    // kLogDrop must not exceed kLogLimit, or the erase could run past the end.
    if (m_log.size() > kLogLimit)
        m_log.erase(m_log.begin(), m_log.begin() + kLogDrop);
    emit logAppended(line);
}

void ProjectSession::save()
{
    if (!project.save())
        appendLog(QStringLiteral("警告：项目文件保存失败"));
}

// ---- following a run -------------------------------------------------------------------------

bool ProjectSession::orthoOutput() const
{
    return project.isOrthoTask() && (project.geotiff || project.tile2d);
}

bool ProjectSession::meshOutput() const
{
    return project.isMeshTask() && (project.osgb || project.b3dm || project.obj);
}

void ProjectSession::initStageProgress(const QStringList& stages)
{
    const bool triangulation = stages.contains(QStringLiteral("at")) || stages.contains(QStringLiteral("opt_at"));
    const bool reconstruction = stages.contains(QStringLiteral("r3d"));
    // Every box shows this run only: the stages it runs start from "not started", the others take
    // no part (a triangulation of an earlier run is not shown as done beside this run's import).
    m_stageEnabled = {true, triangulation, reconstruction, reconstruction && orthoOutput()};
    m_stageProgress = {-1, -1, -1, -1};
    emit stageProgressChanged();
}

void ProjectSession::onEngineProgress(const QString& stage, float x)
{
    if (stage == QLatin1String("at") || stage == QLatin1String("opt_at")) {
        // at and opt_at share one box, half each: 0.5 of at shows 25, and 0.5 of opt_at shows 75.
        // When opt_at runs alone it has the whole box, and 0.5 shows 50.
        if (!m_optimizeOnlyRun) {
            x = x * 0.5f;
            if (stage == QLatin1String("opt_at"))
                x = x + 0.5f;
        }
        m_stageProgress[1] = percentOf(x);
        if (m_stageEnabled[0])
            m_stageProgress[0] = 100;
    } else if (stage == QLatin1String("r3d")) {
        // The first r3d progress means the triangulation is available. The flag makes the
        // announcement once per run, and start() resets it.
        if (!m_atAnnounced) {
            m_atAnnounced = true;
            appendLog(QStringLiteral("空三结果已生成，可在左侧成果树中查看"));
            emit resultsChanged();
        }
        const bool ortho = orthoOutput();
        // e is the share of r3d that belongs to the reconstruction box. With mesh and ortho it is
        // 0.75, so 0.375 shows 50 there, and 0.875 shows 100 there and 50 in the ortho box.
        // Without ortho e is 1, and the test of ortho below avoids a division by zero.
        const float e = ortho && meshOutput() ? 0.75f : (ortho ? 0.2f : 1.0f);
        if (x < e) {
            m_stageProgress[2] = percentOf(x / e);
        } else {
            m_stageProgress[2] = 100;
            if (ortho)
                m_stageProgress[3] = percentOf((x - e) / (1.0f - e));
        }
        // Progress in a later stage means the earlier ones are done. Boxes that take no part in
        // this run keep -1.
        if (m_stageEnabled[0])
            m_stageProgress[0] = 100;
        if (m_stageEnabled[1])
            m_stageProgress[1] = 100;
    }
    emit stageProgressChanged();
}

void ProjectSession::onBlockChanged(const QString& blockId, int current, int total)
{
    m_currentBlock = current;
    m_blockTotal = total;
    appendLog(QStringLiteral("开始重建分块 %1（第 %2/%3 块）").arg(blockId).arg(current).arg(total));
}

void ProjectSession::onBlockFinished(const QString& blockId, int done, int total)
{
    m_blocksDone = done;
    m_blockTotal = total;
    appendLog(QStringLiteral("分块 %1 处理结束（已完成 %2/%3 块）").arg(blockId).arg(done).arg(total));
    emit resultsChanged();
}

void ProjectSession::onEngineFinished(int retCode)
{
    // 0 is success, -1 a cancelled run and anything else a failure, where the boxes stay at their
    // last values. runFinished() is sent in all three cases, and does not wait for the report.
    if (retCode == 0) {
        for (int i = 0; i < 4; ++i) {
            if (m_stageEnabled[i])
                m_stageProgress[i] = 100;
        }
        emit stageProgressChanged();
        setState(Finished);
        emit resultsChanged();
        generateReportAsync();
    } else if (retCode == -1) {
        setState(Cancelled);
    } else {
        appendLog(QStringLiteral("任务失败，返回码 %1（可通过「联系我们」一键反馈）").arg(retCode));
        setState(Failed);
    }
    emit runFinished();
}

void ProjectSession::writeControlPoints(const QString& workingDir)
{
    const QString path = workingDir + QStringLiteral("/control_point.json");
    const ControlPointWriter& writer = m_services.writeControlPoints;
    const ControlPointFileResult result =
        writer ? writer(controlPoints, project, m_services.crs, path) : ControlPointFileResult{};

    switch (result.outcome) {
    case ControlPointFileResult::Written:
        appendLog(QStringLiteral("已写入控制点文件（成果/控制点坐标系 EPSG:%1，%2 个点）参与平差")
                      .arg(result.epsg)
                      .arg(result.pointCount));
        return;
    case ControlPointFileResult::NoImageMap:
        appendLog(QStringLiteral("警告：未能从 at 任务文件建立影像映射，本次空三不使用控制点"));
        break;
    case ControlPointFileResult::WriteFailed:
        appendLog(QStringLiteral("警告：控制点文件写入失败：%1").arg(path));
        break;
    case ControlPointFileResult::NoPoints:
        break;
    }
    // Whatever was not written now must not be read from an earlier run's file.
    if (!removeIfPresent(path)) {
        client->failJob(AlgorithmClient::kFileWriteFailed,
                        QStringLiteral("无法删除旧的控制点文件：%1，为避免使用过期的控制点，本次运行已停止")
                            .arg(QDir::toNativeSeparators(path)));
    }
}

void ProjectSession::generateReportAsync()
{
    const QString dir = project.workingDir();
    if (dir.isEmpty())
        return;
    // The builder and the folder are copied into the background function, so it does not read the
    // session's members while it works. A session without a builder ends with an empty path, as if
    // no report could be made.
    ReportBuilder builder = m_services.buildReport;
    runInBackground(this, [builder, dir]() -> QString { return builder ? builder(dir) : QString(); },
                    [this](const QString& path) {
                        if (path.isEmpty())
                            appendLog(QStringLiteral("未生成质量报告（缺少空三成果）"));
                        else
                            appendLog(QStringLiteral("质量报告已生成：%1").arg(QDir::toNativeSeparators(path)));
                        emit resultsChanged();
                    });
}
