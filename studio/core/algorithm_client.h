#pragma once
// Runs vorn-engine for one project: a job is one "pack" step followed by one "run" step per
// stage, each a child process whose JSON event lines become this object's signals. The engine
// can be suspended and resumed as a whole, and stopped. Lives on the GUI thread; all process
// input and output goes through the event loop. Its one result is finished(retCode).

#include "core/engine_output.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QLockFile;

class AlgorithmClient : public QObject {
    Q_OBJECT
public:
    enum Task {
        TaskNone = 0,
        TaskAerialTriangulation = 1,
        TaskOptimizeAT = 2,
        TaskReconstruct3D = 3,
        TaskExportXml = 4,
        TaskPipeline = 5,
    };
    Q_ENUM(Task)

    // finished() code of a job that never reached the engine: no engine found, the engine could
    // not be started, the spec had no working directory or "task.json" could not be written.
    static constexpr int kEngineUnavailable = -3;
    // finished() code of a job the caller failed after the pack step (failJob).
    static constexpr int kFileWriteFailed = 11036;
    // finished() code of a step that failed with a code of 0 or below, which would read as one
    // of the job's own results (0 is "all ended well"); the failure line shows the real code.
    static constexpr int kFailureCodeOutOfRange = -4;
    // The lock a job holds in its working directory from its start to its end, so two runs (two
    // studios, or the studio and run_chain) never work on one folder together.
    static constexpr const char* kRunLockFileName = "run.lock";

    explicit AlgorithmClient(QObject* parent = nullptr);
    ~AlgorithmClient() override;

    // The job's state, changed only by the client's own functions.
    Task task() const { return m_task; }
    bool isBusy() const { return m_task != TaskNone; }
    // The engine process of the running step, or null between steps and jobs.
    const QProcess* process() const { return m_process; }
    const QStringList& stages() const { return m_stages; }
    int stageIndex() const { return m_stageIndex; }  // -1 during the pack step
    const QString& workingDir() const { return m_workingDir; }
    const QString& taskJsonPath() const { return m_taskJsonPath; }
    const QString& crashDumpPath() const { return m_crashDumpPath; }
    bool stopRequested() const { return m_stopRequested; }
    bool isPaused() const { return m_paused; }

    // One line of engine output, with or without its line end. Called for every complete line
    // the engine writes; public so the reading rules can be exercised line by line.
    void handleEventLine(const QByteArray& line);

    // Ends the running job with the given code instead of starting its next step. Meant for a
    // receiver of packFinished that finds the run cannot go on; the message is logged.
    void failJob(int retCode, const QString& message);

    // Ends the engine process at once (a stop that the engine did not honour). The job ends
    // with -1 when a stop had been asked for, else with -2.
    void killEngine();

signals:
    void started(int task);
    void packFinished(QString workingDir);
    void progressChanged(QString stage, int step, float engineTotal, float totalProgress);
    void messageLogged(QString message);
    void blockChanged(QString blockId, int currentBlock, int totalBlocks);
    void blockFinished(QString blockId, int doneBlocks, int totalBlocks);
    void finished(int retCode);

public slots:
    void startAerialTriangulation(QString specJson);
    void startOptimizeAT(QString specJson);
    void startReconstruct3D(QString specJson);
    void startExportXml(QString specJson);
    void startStages(QString specJson, QStringList stages);
    void stop();
    bool pauseEngine();
    bool resumeEngine();

private:
    void runJob(Task task, const QStringList& stages, const QString& specJson);
    void handleEvent(const QJsonObject& event);
    // Takes the run lock of workingDir (made when missing); false with the user's message when
    // another run holds it or the lock file cannot be made.
    bool lockWorkingDir(QString* refusal);
    // A job that was accepted far enough to make the client busy but cannot reach the engine:
    // logs the reason and ends with kEngineUnavailable once control is back in the event loop,
    // so the caller's own start sequence completes first.
    void refuseJob(const QString& message);
    bool startProcess(const QStringList& arguments);
    void startPack();
    void startStage(int index);
    void readOutputLines();
    void handleOutputLine(QByteArrayView line);
    void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onProcessError(QProcess::ProcessError error);
    void releaseProcess();
    void deliverStop();
    void finishJob(int retCode);
    void appendRunHistory(const QJsonObject& result, int code);
    int stepResult(int exitCode, QProcess::ExitStatus exitStatus);

    // The result code of the last "finish" or "error" line of the current step; the exit
    // status counts only without one, since Linux keeps only its low 8 bits.
    std::optional<int> stepLineCode;
    // The client itself killed the engine after a stop request (not a crash).
    bool killedAfterStop = false;
    std::optional<int> pendingFailure;
    std::unique_ptr<QLockFile> m_runLock;
    // The current step's output, cut into lines; a cut line is reported once a step.
    EngineLineSplitter m_output;
    bool m_cutLogged = false;

    Task m_task = TaskNone;
    QProcess* m_process = nullptr;
    QStringList m_stages;
    int m_stageIndex = -1;
    QString m_workingDir;
    QString m_taskJsonPath;
    QString m_crashDumpPath;
    bool m_stopRequested = false;
    bool m_paused = false;
};

// The job's result for a step's failure code (anything but 11000 and 11001).
int jobResultOfFailure(int code);

// A "progress" line's fractions: the stage's own (the line's "total", NaN as 0) and the job's,
// spread evenly over its stages; both clamped to 0..1.
struct JobProgress {
    float engineTotal = 0;
    float totalProgress = 0;
};
JobProgress jobProgress(float engineTotal, int stageIndex, int stageCount);

// The engine executable: the setting "engine/path" when it names an existing file, else
// "vorn-engine" beside the program, in its "engine" folder, or in a development build tree.
// Empty when none exists.
QString locateEngine();
