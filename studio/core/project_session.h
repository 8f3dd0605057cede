#pragma once
// One open project with its processing run: its own copy of the project record, its control
// points, the engine client that runs vorn-engine for it, the run state (stored in the project as
// a status word), the four stage boxes of the stage bar, and the session log. GUI thread only.
//
// The record and the control points are edited in place by the main window's dialogs; the run
// state, the boxes and the log change only through the session's own functions, which emit the
// signals, and are read through const accessors. What the session needs from beyond core (the
// control-point file writer, the quality report, the CRS database) comes in with its services.

#include "core/algorithm_client.h"
#include "core/project_record.h"
#include "core/session_services.h"
#include "scene/gcp_set.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>

class ProjectSession : public QObject {
    Q_OBJECT
public:
    enum State { Idle = 0, Queued = 1, Running = 2, Paused = 3, Finished = 4, Failed = 5, Cancelled = 6 };
    Q_ENUM(State)

    static constexpr int kLogLimit = 5000;
    static constexpr int kLogDrop = 1000;

    // A session without services: no control-point file, no report, no CRS database.
    explicit ProjectSession(ProjectRecord project, QObject* parent = nullptr);
    ProjectSession(ProjectRecord project, SessionServices services, QObject* parent = nullptr);
    ~ProjectSession() override;

    ProjectRecord project;
    AlgorithmClient* client = nullptr;
    GcpSet controlPoints;
    // Set by the control-point flow just before it asks for a run: the next start re-optimises
    // the initial triangulation with the control points.
    bool reoptimizeRequested = false;

    State state() const { return m_state; }
    const std::array<bool, 4>& stageEnabled() const { return m_stageEnabled; }
    const std::array<int, 4>& stageProgress() const { return m_stageProgress; }
    int currentBlock() const { return m_currentBlock; }
    int blocksDone() const { return m_blocksDone; }
    int blockTotal() const { return m_blockTotal; }
    bool atAnnounced() const { return m_atAnnounced; }
    bool optimizeOnlyRun() const { return m_optimizeOnlyRun; }
    const QStringList& log() const { return m_log; }
    const SessionServices& services() const { return m_services; }

    void appendLog(const QString& line);
    void save();
    // After "gcp.json" could not be written: logs the failure and takes the file's points back,
    // so that the set the next run uses is the one on disk.
    void revertControlPointsAfterFailedSave();

    // A step outside the run pipeline (the camera step) that writes this project's task files
    // holds its runs back: while held, the run queue keeps the project's start waiting.
    // Holds nest; the last release emits runHoldReleased so the queue can look again.
    void holdRuns();
    void releaseRuns();
    bool runsHeld() const { return runHolds > 0; }
    bool hasInitialAt() const;
    // Builds the quality report on the global thread pool and announces it in the log; run after
    // a successful run.
    void generateReportAsync();

    // The status word a state stores in the project; empty for Idle and Queued.
    static QString statusWord(State state);
    // Percent of a fraction: truncated toward zero, clamped to 0..100.
    static int percentOf(float value);

signals:
    void stateChanged();
    void stageProgressChanged();
    void logAppended(QString line);
    void resultsChanged();
    void runFinished();
    void runHoldReleased();

public slots:
    void start();
    void setQueued();
    void pause();
    void resumeRun();
    void stop();

private:
    // Tests of the windows put a session in each state without running an engine.
    friend struct ProjectSessionTestAccess;
    int runHolds = 0;
    void setState(State s);
    QStringList stagesToRun() const;
    void connectClient();
    void initStageProgress(const QStringList& stages);
    bool orthoOutput() const;
    bool meshOutput() const;
    void onEngineProgress(const QString& stage, float engineTotal);
    void onBlockChanged(const QString& blockId, int current, int total);
    void onBlockFinished(const QString& blockId, int done, int total);
    void onEngineFinished(int retCode);
    void writeControlPoints(const QString& workingDir);
    void loadControlPoints();

    SessionServices m_services;
    State m_state = Idle;
    std::array<bool, 4> m_stageEnabled{true, true, true, true};
    std::array<int, 4> m_stageProgress{-1, -1, -1, -1};
    int m_currentBlock = 0;
    int m_blocksDone = 0;
    int m_blockTotal = 0;
    bool m_atAnnounced = false;
    bool m_optimizeOnlyRun = false;
    QStringList m_log;
};
