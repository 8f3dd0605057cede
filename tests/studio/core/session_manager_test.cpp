// The run queue: one session processes at a time, the others wait first in, first out. Runs use
// the real vorn-engine with the corva stand-in.
#include "engine_run_support.h"

#include "core/session_manager.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include <signal.h>
#include <sys/types.h>

using namespace engine_client_testing;

namespace {

// Gives each test its own manager and scratch folder, and watches every session made through
// addSession, so a test can check the order of starts and how many sessions were active at once
// after the event loop has run.
class SessionManagerTest : public ::testing::Test {
protected:
    // Declared before the manager and so destroyed after it: the project folders outlast the
    // manager.
    QTemporaryDir scratch;
    SessionManager manager;
    // Names in the order their sessions entered Running from any state but Paused.
    QStringList startOrder;
    int mostRunningAtOnce = 0;

    void SetUp() override
    {
        // One test points this setting at an engine that does not exist, so it is set anew before
        // each test.
        setEnginePath(testing_support::enginePath());
    }

    // A paused session counts as well, because it still holds the one place for processing.
    int runningCount() const
    {
        int n = 0;
        for (ProjectSession* s : manager.sessions)
            n += s->state() == ProjectSession::Running || s->state() == ProjectSession::Paused;
        return n;
    }

    // The name is both the project's folder below the scratch folder and the label in startOrder,
    // so it must be unique within a test.
    ProjectSession* addSession(const QString& name, const QString& taskType = "at")
    {
        ProjectSession* s = manager.createSession(makeProject(scratch.path() + "/" + name, taskType));
        // The signal handler needs the state before the change, which it has to keep itself
        // between calls; the shared pointer keeps that value alive after this method returns and
        // lets the handler change it.
        auto previous = std::make_shared<ProjectSession::State>(s->state());
        QObject::connect(s, &ProjectSession::stateChanged, [this, s, name, previous] {
            // A resume is no new start.
            if (s->state() == ProjectSession::Running && *previous != ProjectSession::Paused)
                startOrder << name;
            *previous = s->state();
            // Counted at every state change, so even a short overlap of two sessions is recorded.
            mostRunningAtOnce = std::max(mostRunningAtOnce, runningCount());
        });
        return s;
    }

    // Looks for exactly this state: a run that ended as Failed does not satisfy a wait for
    // Finished.
    static bool waitForState(ProjectSession* s, ProjectSession::State state, int timeoutMs = 60000)
    {
        return waitUntil([s, state] { return s->state() == state; }, timeoutMs);
    }
};

TEST_F(SessionManagerTest, QueuedRunsStartInOrderOneAtATime)
{
    EnvGuard env{{"CORVA_RUN_MS", "300"}};
    ProjectSession* a = addSession("a");
    ProjectSession* b = addSession("b");
    ProjectSession* c = addSession("c");
    ProjectSession* d = addSession("d");
    manager.requestRun(a);
    // The first request finds nothing running, so the session is already Running when requestRun
    // returns and never enters the queue.
    ASSERT_EQ(a->state(), ProjectSession::Running);
    for (ProjectSession* s : {b, c, d})
        manager.requestRun(s);
    manager.requestRun(b);  // a second request changes nothing
    // The queue holds waiting sessions only, so a is not in it, and b keeps its single place at
    // the front despite the second request.
    EXPECT_EQ(manager.runQueue, (QList<ProjectSession*>{b, c, d}));
    for (ProjectSession* s : {b, c, d})
        EXPECT_EQ(s->state(), ProjectSession::Queued);

    // d is last in the queue, so its finish means the three before it have ended; the longer limit
    // covers four runs in a row.
    ASSERT_TRUE(waitForState(d, ProjectSession::Finished, 120000));
    for (ProjectSession* s : {a, b, c, d})
        EXPECT_EQ(s->state(), ProjectSession::Finished);
    EXPECT_EQ(startOrder, (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(mostRunningAtOnce, 1);
    EXPECT_TRUE(manager.runQueue.isEmpty());
}

TEST_F(SessionManagerTest, AQueuedSessionThatIsStoppedGoesIdleAndNeverStarts)
{
    EnvGuard env{{"CORVA_RUN_MS", "400"}};
    ProjectSession* a = addSession("a");
    ProjectSession* b = addSession("b");
    ProjectSession* c = addSession("c");
    manager.requestRun(a);
    manager.requestRun(b);
    manager.requestRun(c);
    // Stopping a session that has not started takes it out of the queue and back to Idle;
    // Cancelled is for a run that had begun.
    b->stop();
    EXPECT_EQ(b->state(), ProjectSession::Idle);
    EXPECT_EQ(manager.runQueue, QList<ProjectSession*>{c});
    ASSERT_TRUE(waitForState(c, ProjectSession::Finished, 120000));
    EXPECT_EQ(b->state(), ProjectSession::Idle);
    EXPECT_EQ(startOrder, (QStringList{"a", "c"}));

    // Asked again while another runs, it queues anew (a and c have their triangulation now).
    ProjectSession* d = addSession("d");
    // d has not run yet, so its run lasts long enough for b to find the place taken and queue.
    manager.requestRun(d);
    ASSERT_EQ(d->state(), ProjectSession::Running);
    manager.requestRun(b);
    EXPECT_EQ(b->state(), ProjectSession::Queued);
    ASSERT_TRUE(waitForState(b, ProjectSession::Finished, 120000));
}

TEST_F(SessionManagerTest, AnEngineThatIsNotThereFailsAndTheQueueMovesOn)
{
    ProjectSession* a = addSession("a");
    ProjectSession* b = addSession("b");
    setEnginePath(scratch.path() + "/no-such-engine");
    manager.requestRun(a);
    manager.requestRun(b);
    // The missing engine does not free the place within requestRun: a still holds it here, so b
    // has to queue.
    EXPECT_EQ(b->state(), ProjectSession::Queued);
    // Put back before the wait below, so that b, which starts only after a has failed, finds the
    // real engine.
    setEnginePath(testing_support::enginePath());

    ASSERT_TRUE(waitForState(a, ProjectSession::Failed, 10000));
    EXPECT_TRUE(a->log().contains("未找到 vorn-engine：请将引擎放到程序目录，或在配置中指定 engine/path"));
    EXPECT_EQ(a->log().last(), "任务失败，返回码 -3（可通过「联系我们」一键反馈）");
    ASSERT_TRUE(waitForState(b, ProjectSession::Finished));
}

TEST_F(SessionManagerTest, APausedSessionHoldsTheQueue)
{
    EnvGuard env{{"CORVA_RUN_MS", "1500"}};
    ProjectSession* a = addSession("a");
    ProjectSession* b = addSession("b");
    manager.requestRun(a);
    // The state Running does not prove that an engine process is up, so this waits for the process
    // itself; the null check comes first because there may be no process yet.
    ASSERT_TRUE(waitUntil([a] { return a->client->stageIndex() == 0 && a->client->process() &&
                                       a->client->process()->state() == QProcess::Running; }));
    a->pause();
    ASSERT_EQ(a->state(), ProjectSession::Paused);
    manager.requestRun(b);
    EXPECT_EQ(b->state(), ProjectSession::Queued);
    // Asking the manager outright to start the next session must not get past the paused one.
    manager.scheduleNext();
    // Lets events run for a while, so a start that was merely postponed would show up in the check
    // below.
    QTest::qWait(300);
    EXPECT_EQ(b->state(), ProjectSession::Queued);
    a->resumeRun();
    ASSERT_TRUE(waitForState(b, ProjectSession::Finished, 120000));
    // a appears once although it entered Running twice, since the resume is not counted as a
    // start.
    EXPECT_EQ(startOrder, (QStringList{"a", "b"}));
}

TEST_F(SessionManagerTest, RemovingARunningSessionWaitsForItsEngineBeforeTheNextStarts)
{
    // The run is meant to outlast the 15000 ms wait below, so b gets its turn because a was
    // removed and not because a finished.
    EnvGuard env{{"CORVA_RUN_MS", "20000"}};
    ProjectSession* a = addSession("a");
    ProjectSession* b = addSession("b");
    // The folder and the process id are copied before the removal, as a must not be used after it.
    const QString aDir = a->project.projectDir;
    manager.requestRun(a);
    ASSERT_TRUE(waitUntil([a] { return a->client->stageIndex() == 0 && a->client->process() &&
                                       a->client->process()->state() == QProcess::Running; }));
    const qint64 enginePid = a->client->process()->processId();
    manager.requestRun(b);

    // Begins as text other than the empty string expected below, so the check cannot pass unless b
    // really started.
    QString engineStateWhenBStarted = "not started";
    QObject::connect(b, &ProjectSession::stateChanged, [&] {
        if (b->state() == ProjectSession::Running)
            engineStateWhenBStarted = processState(enginePid);
    });
    QSignalSpy aboutToRemove(&manager, &SessionManager::sessionAboutToBeRemoved);
    manager.removeSession(a);
    EXPECT_EQ(aboutToRemove.size(), 1);
    EXPECT_EQ(manager.sessions, QList<ProjectSession*>{b});
    // Removal has two steps: a leaves the list at once, but its place is freed only when its
    // engine has ended.
    EXPECT_EQ(b->state(), ProjectSession::Queued);  // a's engine has not ended yet

    ASSERT_TRUE(waitForState(b, ProjectSession::Running, 15000));
    EXPECT_EQ(engineStateWhenBStarted, "");  // a's engine was gone
    ASSERT_TRUE(waitForState(b, ProjectSession::Cancelled, 1) || b->state() == ProjectSession::Running);
    b->stop();
    ASSERT_TRUE(waitForState(b, ProjectSession::Cancelled, 15000));
    // The removed session still wrote its final state to its own project file.
    EXPECT_EQ(QJsonDocument::fromJson(testing_support::readFile(aDir + "/tessaly.project.json"))
                  .object()
                  .value("last_run_state")
                  .toString(),
              "cancelled");
}

TEST_F(SessionManagerTest, RemovingAnIdleSessionDropsItAtOnce)
{
    ProjectSession* a = addSession("a");
    // The guard turns null when the session object is destroyed, which may happen after
    // removeSession has returned, hence the wait at the end.
    QPointer<ProjectSession> guard(a);
    manager.removeSession(a);
    // Null is accepted and leaves the list as it is.
    manager.removeSession(nullptr);
    EXPECT_TRUE(manager.sessions.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }, 5000));
}

// A trailing slash, a ".." step and backslashes all lead to the same session, while a difference
// in upper and lower case does not.
TEST_F(SessionManagerTest, FindByPathComparesCleanAbsolutePaths)
{
    ProjectSession* a = addSession("Alpha");
    const QString dir = scratch.path() + "/Alpha";
    struct Case {
        QString path;
        bool found;
    } cases[] = {
        {dir, true},
        {dir + "/", true},
        {dir + "/../Alpha", true},
        {QString(dir).replace('/', '\\'), true},
        {scratch.path() + "/alpha", false},
        {scratch.path() + "/Beta", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(manager.findByPath(c.path), c.found ? a : nullptr) << c.path.toStdString();
}

} // namespace

namespace {

// Reads the file on disk rather than the record in memory; a project without a stored state gives
// an empty string.
QString storedRunState(const QString& projectDir)
{
    return QJsonDocument::fromJson(testing_support::readFile(projectDir + "/tessaly.project.json"))
        .object()
        .value("last_run_state")
        .toString();
}

} // namespace

// The program's end: every engine ended before the projects are saved, so no project is left
// marked as running; a queued one goes idle and never starts.
TEST_F(SessionManagerTest, StoppingAllWaitsForTheEnginesAndLeavesTheFinalState)
{
    EnvGuard env{{"CORVA_RUN_MS", "20000"}};
    ProjectSession* a = addSession("a");
    ProjectSession* b = addSession("b");
    manager.requestRun(a);
    ASSERT_TRUE(waitUntil([a] { return a->client->stageIndex() == 0 && a->client->process() &&
                                       a->client->process()->state() == QProcess::Running; }));
    const qint64 enginePid = a->client->process()->processId();
    manager.requestRun(b);
    // The file already says "running" while the engine works, so the stop has to write it again
    // with the final state.
    ASSERT_EQ(storedRunState(a->project.projectDir), "running");

    EXPECT_TRUE(manager.stopAllAndWait());
    EXPECT_EQ(a->state(), ProjectSession::Cancelled);
    EXPECT_EQ(processState(enginePid), "");
    EXPECT_EQ(storedRunState(a->project.projectDir), "cancelled");
    EXPECT_EQ(b->state(), ProjectSession::Idle);
    EXPECT_TRUE(manager.runQueue.isEmpty());
    // Time for a late start of b to show: the end of a must not hand the place on to the queue
    // during a stop of all.
    QTest::qWait(200);
    EXPECT_EQ(b->state(), ProjectSession::Idle);
    EXPECT_EQ(storedRunState(b->project.projectDir), "");
}

// An engine that does not answer the stop (here: frozen) is killed once the grace has passed.
TEST_F(SessionManagerTest, StoppingAllKillsAnEngineThatIgnoresTheStop)
{
    EnvGuard env{{"CORVA_RUN_MS", "20000"}};
    ProjectSession* a = addSession("a");
    manager.requestRun(a);
    ASSERT_TRUE(waitUntil([a] { return a->client->stageIndex() == 0 && a->client->process() &&
                                       a->client->process()->state() == QProcess::Running; }));
    const qint64 enginePid = a->client->process()->processId();
    // SIGSTOP cannot be caught or ignored, and a process halted by it cannot act on a request to
    // end; SIGKILL still ends it.
    ASSERT_EQ(::kill(pid_t(enginePid), SIGSTOP), 0);

    bool stoppingWhileWaiting = false;
    // The timer can fire only if stopAllAndWait runs events while it waits. At 100 ms it falls
    // within the grace of 300 ms, so the flag is read before the engine is killed.
    QTimer::singleShot(100, [&] { stoppingWhileWaiting = manager.stoppingAll(); });
    EXPECT_FALSE(manager.stoppingAll());
    // The result is true even when the engine had to be killed: what counts is that it is gone.
    EXPECT_TRUE(manager.stopAllAndWait(300));
    EXPECT_TRUE(stoppingWhileWaiting);
    EXPECT_FALSE(manager.stoppingAll());
    EXPECT_EQ(processState(enginePid), "");
    // Which final state a killed run gets is left open; it must only not stay Running, neither in
    // memory nor on disk.
    EXPECT_NE(a->state(), ProjectSession::Running);
    EXPECT_NE(storedRunState(a->project.projectDir), "running");
}
