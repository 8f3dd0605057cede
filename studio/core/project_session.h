#pragma once
// One open project with its processing run: its own copy of the project record, the engine client
// that runs vorn-engine for it, the run state (stored in the project as a status word), the four
// stage boxes of the stage bar, and the session log. GUI thread only.
//
// What the session needs of the neighbouring libraries (the control-point files and the CRS
// database of scene, the quality report) reaches it through hooks that the application sets once
// at start-up; core links none of them. An unset hook means "no control points" / "no report".

#include "core/algorithm_client.h"
#include "core/project_record.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

class ProjectSession;

// What writing "control_point.json" for a run came to.
struct ControlPointFileResult {
    enum Outcome {
        NoPoints,     // the project has no control points: the run uses none
        NoImageMap,   // the "at" stage task file gave no image keys: the run uses none
        Written,      // the file was written whole
        WriteFailed,  // the file could not be written
    };
    Outcome outcome = NoPoints;
    int epsg = 0;        // CRS of the written coordinates (Written)
    int pointCount = 0;  // points of the project (Written)
};

// Writes the engine's control-point file at `path` for the session's project, after a good pack
// step (the "at" stage task file then exists in the working directory).
using ControlPointWriter = std::function<ControlPointFileResult(const ProjectSession& session, const QString& path)>;
// Builds the triangulation quality report of a working directory; returns the page's path, or an
// empty string when none was made. Runs on a thread of the global thread pool.
using ReportBuilder = std::function<QString(const QString& workingDir)>;

class ProjectSession : public QObject {
    Q_OBJECT
public:
    enum State { Idle = 0, Queued = 1, Running = 2, Paused = 3, Finished = 4, Failed = 5, Cancelled = 6 };
    Q_ENUM(State)

    static constexpr int kLogLimit = 5000;
    static constexpr int kLogDrop = 1000;

    ProjectSession(ProjectRecord project, QObject* parent = nullptr);
    ~ProjectSession() override;

    ProjectRecord project;
    AlgorithmClient* client = nullptr;
    State state = Idle;
    std::array<bool, 4> stageEnabled{true, true, true, true};
    std::array<int, 4> stageProgress{-1, -1, -1, -1};
    int currentBlock = 0;
    int blocksDone = 0;
    int blockTotal = 0;
    bool atAnnounced = false;
    bool reoptimizeRequested = false;
    bool optimizeOnlyRun = false;
    QStringList log;

    void appendLog(const QString& line);
    void save();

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

    // Process-wide hooks, set by the application before the first session starts.
    static void setControlPointWriter(ControlPointWriter writer);
    static void setReportBuilder(ReportBuilder builder);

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
};
