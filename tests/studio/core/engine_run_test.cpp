// Whole runs of the real vorn-engine with the corva stand-in, through the project session, on the
// sample flight: the chain end to end, stops, pause and resume, a crash and a failing stage (the
// stand-in's fault hooks). A recording wrapper notes each engine call and then becomes the engine.
#include "engine_run_support.h"

#include "core/project_session.h"
#include "core/run_history.h"
#include "common/task_files.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace engine_client_testing;

namespace {

// Fixture for runs of the real engine. SetUp puts a recording wrapper in the engine setting, so a
// session started by a test calls the wrapper, and calls() later tells which engine commands were
// issued and in what order. A test that needs another engine script overwrites the setting before
// it starts its session.
class EngineRunTest : public ::testing::Test {
protected:
    // Holds the wrapper, the call log and usually the project. It outlives the sessions, which are
    // locals of the test bodies, so no run loses its folder while its session still exists.
    QTemporaryDir scratch;
    QString projectDir() const { return scratch.path() + "/project"; }
    QString callLog() const { return scratch.path() + "/calls.txt"; }

    void SetUp() override
    {
        // The setting has to be in place before a session starts; it is stored outside the
        // process, so it is written anew for each test.
        setEnginePath(writeRecordingEngine(scratch.path(), callLog()));
    }

    // One entry per engine call with the arguments joined by blanks, e.g. "pack <dir>/task.json".
    // The wrapper logs before it becomes the engine, so a call that later fails or crashes is
    // counted too.
    QStringList calls() const { return readLines(callLog()); }

    // The spy sees only signals emitted after it is made. Call this directly after start(), stop()
    // or resumeRun(), with no event loop turn between, or a run that has already ended is missed
    // and the wait lasts until the timeout.
    static bool waitForEnd(ProjectSession& session, int timeoutMs = 120000)
    {
        QSignalSpy ended(&session, &ProjectSession::runFinished);
        return waitUntil([&] { return !ended.isEmpty(); }, timeoutMs);
    }

    // Waits until the given stage is current and its process really runs. Index -1 is the pack
    // step, 0 the first "run" call. The process pointer is tested before its state is read, since
    // the stage index alone does not promise a process.
    static bool waitForStage(ProjectSession& session, int index)
    {
        AlgorithmClient* c = session.client;
        return waitUntil([c, index] {
            return c->stageIndex() == index && c->process() && c->process()->state() == QProcess::Running;
        });
    }

    static std::string logText(const ProjectSession& session) { return session.log().join('\n').toStdString(); }
};

TEST_F(EngineRunTest, AWholeRunFinishesWithEveryStageRecorded)
{
    ProjectRecord record = makeProject(projectDir(), "at_ortho_mesh");
    ProjectSession session(record);
    session.start();
    ASSERT_TRUE(waitForEnd(session)) << logText(session);
    ASSERT_EQ(session.state(), ProjectSession::Finished) << logText(session);

    const QString w = record.workingDir();
    // Comparing the whole list fixes the number of calls as well as their order: one pack, then
    // one run for each of the three stages.
    EXPECT_EQ(calls(), (QStringList{"pack " + w + "/task.json", "run " + w + "/reconstruction01.json --stop-on-eof",
                                    "run " + w + "/reconstruction02.json --stop-on-eof",
                                    "run " + w + "/reconstruction03.json --stop-on-eof"}));
    EXPECT_EQ(session.stageEnabled(), (std::array<bool, 4>{true, true, true, true}));
    EXPECT_EQ(session.stageProgress(), (std::array<int, 4>{100, 100, 100, 100}));
    for (const char* stage : {"at", "opt_at", "r3d"})
        EXPECT_TRUE(session.log().contains(QString("已生成任务文件：%1/%2").arg(w, stageTaskFileName(stage))))
            << stage << "\n" << logText(session);

    // Four engine calls leave three entries, because the pack step gets none. Each entry carries
    // 11000, the code of a stage that succeeded.
    const QJsonArray history = QJsonDocument::fromJson(testing_support::readFile(runHistoryPath(w))).array();
    ASSERT_EQ(history.size(), 3);
    const char* stages[] = {"at", "opt_at", "r3d"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(history[i].toObject().value("stage").toString(), stages[i]);
        EXPECT_EQ(history[i].toObject().value("code").toInt(), 11000);
    }
    // Read from the file and not from the session, so this proves that the final state was saved.
    EXPECT_EQ(QJsonDocument::fromJson(testing_support::readFile(projectDir() + "/tessaly.project.json"))
                  .object()
                  .value("last_run_state")
                  .toString(),
              "finished");
}

TEST_F(EngineRunTest, StopDuringThePackStepKillsItAndCancels)
{
    // Hold the pack step long enough to be stopped in it.
    setEnginePath(writeScript(scratch.path() + "/slow-pack-engine",
                              QString("echo \"$*\" >> '%1'\n[ \"$1\" = pack ] && sleep 20\nexec '%2' \"$@\"\n")
                                  .arg(callLog(), testing_support::enginePath())
                                  .toUtf8()));
    // Stopped once the pack process runs, and stopped before it has even started.
    for (bool waitForProcess : {true, false}) {
        // Each round has a project of its own, so nothing from the first stop can influence the
        // second.
        QTemporaryDir dir;
        // The call log is shared by both rounds and only ever appended to; without this the second
        // round would also see the calls of the first.
        QFile::remove(callLog());
        ProjectSession session(makeProject(dir.path() + "/p", "at"));
        session.start();
        if (waitForProcess) {
            ASSERT_TRUE(waitForStage(session, -1));
        }
        // In the second round no event loop turn lies between start() and stop(), so the session
        // must cope with a stop before the pack process is up.
        session.stop();
        // The ten seconds are shorter than the script's sleep of twenty, so a stop that merely let
        // the pack step run out would fail here.
        ASSERT_TRUE(waitForEnd(session, 10000)) << waitForProcess;
        EXPECT_EQ(session.state(), ProjectSession::Cancelled);
        // A process killed on request must not be reported as a crash.
        EXPECT_TRUE(session.log().filter("引擎进程异常退出").isEmpty()) << logText(session);
        EXPECT_TRUE(calls().filter(QRegularExpression("^run ")).isEmpty());
    }
}

TEST_F(EngineRunTest, StopDuringAStageCancelsIt)
{
    // The stage would last 20 s while the end is awaited for 10 s, so only a stop that works can
    // finish in time. The guard must exist before start(), as the engine inherits the environment
    // when it is launched.
    EnvGuard env{{"CORVA_RUN_MS", "20000"}};
    ProjectRecord record = makeProject(projectDir(), "at");
    ProjectSession session(record);
    session.start();
    ASSERT_TRUE(waitForStage(session, 0));
    // Slot 0 belongs to the pack step, so stage 0 reports in slot 1.
    ASSERT_TRUE(waitUntil([&] { return session.stageProgress()[1] >= 0; })) << logText(session);
    session.stop();
    // stop() logs this itself; no event loop turn has passed yet.
    EXPECT_TRUE(session.log().contains("已发送停止请求，等待引擎在检查点退出…"));
    ASSERT_TRUE(waitForEnd(session, 10000)) << logText(session);
    EXPECT_EQ(session.state(), ProjectSession::Cancelled);
    EXPECT_EQ(calls().filter(QRegularExpression("^run ")).size(), 1);
    const QJsonArray history = QJsonDocument::fromJson(testing_support::readFile(runHistoryPath(record.workingDir()))).array();
    ASSERT_FALSE(history.isEmpty());
    // A cancelled stage is recorded too, with 11001 in place of 11000.
    EXPECT_EQ(history.last().toObject().value("code").toInt(), 11001);
}

TEST_F(EngineRunTest, PauseSuspendsTheEngineProcessAndResumeContinuesIt)
{
    EnvGuard env{{"CORVA_RUN_MS", "1500"}};
    ProjectSession session(makeProject(projectDir(), "at"));
    session.start();
    ASSERT_TRUE(waitForStage(session, 0));
    // The wrapper execs the engine, so this id is the engine's and not that of a shell around it.
    const qint64 pid = session.client->process()->processId();

    session.pause();
    ASSERT_EQ(session.state(), ProjectSession::Paused);
    EXPECT_TRUE(session.log().contains("已暂停（引擎进程挂起，内存/显存保持占用）"));
    // The suspension takes effect a moment after pause() returns, hence the polling for state "T"
    // (stopped).
    ASSERT_TRUE(waitUntil([pid] { return processState(pid) == "T"; }, 5000)) << processState(pid).toStdString();
    // Held well past the stage's own length, it does not end.
    QTest::qWait(2000);
    EXPECT_EQ(processState(pid), "T");
    EXPECT_EQ(session.client->stageIndex(), 0);
    EXPECT_EQ(session.state(), ProjectSession::Paused);

    session.resumeRun();
    ASSERT_EQ(session.state(), ProjectSession::Running);
    EXPECT_TRUE(session.log().contains("已恢复运行"));
    EXPECT_NE(processState(pid), "T");
    ASSERT_TRUE(waitForEnd(session));
    EXPECT_EQ(session.state(), ProjectSession::Finished) << logText(session);
}

// A paused engine sits stopped for as long as the user likes. In the studio's own process group
// it would get the kernel's hang-up (and a continue) whenever that group is left orphaned, which
// its signal handling reads as a stop: the run ended "cancelled" while the user had only paused.
TEST_F(EngineRunTest, TheEngineRunsInAProcessGroupOfItsOwn)
{
    EnvGuard env{{"CORVA_RUN_MS", "1500"}};
    ProjectSession session(makeProject(projectDir(), "at"));
    session.start();
    ASSERT_TRUE(waitForStage(session, 0));
    const qint64 pid = session.client->process()->processId();
    // A group id equal to the process id means that the engine leads its group. It has to be read
    // while the stage runs, since processGroup() gives -1 for a process that is gone.
    EXPECT_EQ(processGroup(pid), pid);
    EXPECT_NE(processGroup(pid), processGroup(QCoreApplication::applicationPid()));
    ASSERT_TRUE(waitForEnd(session));
    EXPECT_EQ(session.state(), ProjectSession::Finished) << logText(session);
}

TEST_F(EngineRunTest, StopWhilePausedResumesFirst)
{
    EnvGuard env{{"CORVA_RUN_MS", "20000"}};
    ProjectSession session(makeProject(projectDir(), "at"));
    session.start();
    ASSERT_TRUE(waitForStage(session, 0));
    session.pause();
    ASSERT_EQ(session.state(), ProjectSession::Paused);
    // A suspended process cannot react to a stop request, so stop() has to continue it first; the
    // order of the two log lines shows that.
    session.stop();
    const int resumed = session.log().indexOf("已恢复运行");
    const int stopSent = session.log().indexOf("已发送停止请求，等待引擎在检查点退出…");
    // indexOf() gives -1 for a missing line, and any found stop line would compare greater than
    // that, so the resume line must be proved present first.
    ASSERT_GE(resumed, 0);
    EXPECT_GT(stopSent, resumed);
    ASSERT_TRUE(waitForEnd(session, 10000));
    EXPECT_EQ(session.state(), ProjectSession::Cancelled);
}

// A sanitizer build would turn the fault into a report and exit 1; let the signal through so the
// engine dies of it as a release build does.
QByteArray asanOptionsLettingSegvThrough()
{
    // Options already set are kept and the new one goes last, e.g. "detect_leaks=0" becomes
    // "detect_leaks=0:handle_segv=0".
    QByteArray options = qgetenv("ASAN_OPTIONS");
    if (!options.isEmpty())
        options += ':';
    return options + "handle_segv=0";
}

TEST_F(EngineRunTest, ACrashingStageFailsWithMinusTwo)
{
    EnvGuard env{{"CORVA_CRASH_STAGE", "opt_at"}, {"ASAN_OPTIONS", asanOptionsLettingSegvThrough()}};
    ProjectRecord record = makeProject(projectDir(), "at_ortho");
    ProjectSession session(record);
    session.start();
    ASSERT_TRUE(waitForEnd(session)) << logText(session);
    EXPECT_EQ(session.state(), ProjectSession::Failed);
    // A process that dies of a signal returns no code of its own, so the run reports -2.
    EXPECT_EQ(session.log().last(), "任务失败，返回码 -2（可通过「联系我们」一键反馈）") << logText(session);
    EXPECT_FALSE(session.log().filter("引擎进程异常退出").isEmpty()) << logText(session);
    // The first stage and the crashing one; the chain ends there.
    EXPECT_EQ(calls().filter(QRegularExpression("^run ")).size(), 2);
}

TEST_F(EngineRunTest, ACrashNamesTheEnginesDumpInTheLog)
{
    EnvGuard env{{"CORVA_CRASH_STAGE", "at"}, {"ASAN_OPTIONS", asanOptionsLettingSegvThrough()}};
    ProjectRecord record = makeProject(projectDir(), "at");
    ProjectSession session(record);
    session.start();
    ASSERT_TRUE(waitForEnd(session)) << logText(session);
    EXPECT_EQ(session.state(), ProjectSession::Failed);
    const QStringList dumps = QDir(record.workingDir()).entryList({"crash_*.dmp"}, QDir::Files);
    // Exactly one dump, so the name expected in the log below is unambiguous.
    ASSERT_EQ(dumps.size(), 1) << logText(session);
    EXPECT_TRUE(session.log().contains(QString("引擎进程异常退出，已生成崩溃转储：%1/%2（请随「联系我们」反馈）")
                                         .arg(record.workingDir(), dumps.first())))
        << logText(session);
}

TEST_F(EngineRunTest, AFailingStageFailsWithItsCodeAndMessage)
{
    // The hook takes "stage:code"; here the second stage ends with 11002.
    EnvGuard env{{"CORVA_FAIL_STAGE", "opt_at:11002"}};
    ProjectRecord record = makeProject(projectDir(), "at_ortho");
    ProjectSession session(record);
    session.start();
    ASSERT_TRUE(waitForEnd(session)) << logText(session);
    EXPECT_EQ(session.state(), ProjectSession::Failed);
    EXPECT_EQ(session.log().last(), "任务失败，返回码 11002（可通过「联系我们」一键反馈）");
    EXPECT_FALSE(session.log().filter(QRegularExpression("^阶段失败：11002（")).isEmpty()) << logText(session);
    EXPECT_FALSE(session.log().filter("injected failure").isEmpty()) << logText(session);
    EXPECT_EQ(calls().filter(QRegularExpression("^run ")).size(), 2);  // r3d never starts
    const QJsonArray history = QJsonDocument::fromJson(testing_support::readFile(runHistoryPath(record.workingDir()))).array();
    // The stage that succeeded and the one that failed are both recorded, the failure last.
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history.last().toObject().value("code").toInt(), 11002);
}

TEST_F(EngineRunTest, AFailingPackStepFailsBeforeAnyStage)
{
    EnvGuard env{{"CORVA_PACK_FAIL", "opt_at:11005"}};
    ProjectSession session(makeProject(projectDir(), "at"));
    session.start();
    ASSERT_TRUE(waitForEnd(session)) << logText(session);
    EXPECT_EQ(session.state(), ProjectSession::Failed);
    EXPECT_EQ(session.log().last(), "任务失败，返回码 11005（可通过「联系我们」一键反馈）") << logText(session);
    // The pack call alone: its code ends the run before a stage starts.
    EXPECT_EQ(calls().size(), 1);
}

} // namespace
