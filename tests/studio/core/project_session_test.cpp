// The project session: its state machine and stored run state, the stage choice, the log, the
// stage boxes it draws from the engine's progress, and what it does after the pack step and at
// the end of a run. Engines here are small fake scripts; engine_run_test.cpp uses the real one.
#include "engine_run_support.h"

#include "core/project_session.h"
#include "scene/gcp_set.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace engine_client_testing;

namespace {

// Reads the state back from the project file on disk rather than from the record in memory, so a
// test sees what the session really saved. JSON that does not parse, or a missing key, ends as an
// empty string because each Qt step falls back to an empty value.
QString storedRunState(const ProjectRecord& record)
{
    return QJsonDocument::fromJson(testing_support::readFile(record.projectDir + "/tessaly.project.json"))
        .object()
        .value("last_run_state")
        .toString();
}

// GoogleTest builds a new fixture for each test, so every test gets its own scratch folder with
// its own project, fake engine script and call log. Nothing carries over between tests, but a test
// that loops over cases shares these paths between its cases.
class SessionTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    QString projectDir() const { return scratch.path() + "/project"; }
    QString callLog() const { return scratch.path() + "/calls.txt"; }

    // The `read line` blocks the stage until something arrives on its standard input; only then
    // does it report code 11001 and exit. A run with this engine therefore stays alive until
    // stop() is called, and a test whose run must end by itself has to call useFakeEngine() before
    // start().
    void SetUp() override
    {
        // By default an engine that packs and then runs a stage until it is told to stop.
        useFakeEngine("exit 0", "read line; echo '{\"event\":\"finish\",\"code\":11001}'; exit 249");
    }
    // Both arguments are shell fragments pasted into one script: the first runs when the engine is
    // called with `pack`, the second for any other command. The script path is the same each time,
    // so a later call replaces the engine set by SetUp().
    void useFakeEngine(const QByteArray& pack, const QByteArray& run)
    {
        // The arguments are appended to the call log before the branch, so pack calls are recorded
        // too and tests must filter for lines starting with "run ". The log file does not exist
        // until the engine has been called once.
        const QByteArray body = "echo \"$*\" >> '" + callLog().toUtf8() + "'\nif [ \"$1\" = pack ]; then\n" + pack +
                                "\nelse\n" + run + "\nfi\n";
        setEnginePath(writeScript(scratch.path() + "/fake-engine", body));
    }

    ProjectRecord project(const QString& taskType = "at_ortho_mesh") { return makeProject(projectDir(), taskType); }

    // Counts only a runFinished emitted after this call, because the spy is created here. It fits
    // runs that end later through the event loop; where start() or stop() emits the signal before
    // returning, the test needs its own spy set up beforehand. Returns false if the run has not
    // ended within 30 seconds.
    static bool waitForEnd(ProjectSession& session)
    {
        QSignalSpy ended(&session, &ProjectSession::runFinished);
        return waitUntil([&] { return !ended.isEmpty(); }, 30000);
    }
};

// ---- stage boxes ------------------------------------------------------------------------------

struct ProgressCase {
    const char* name;
    const char* taskType;
    // The output switches matter only for r3d, where they help decide whether the stage is shared
    // between the third and fourth box.
    bool geotiff, tile2d, osgb, b3dm, obj;
    const char* stage;
    // Progress within the named stage, from 0 to 1, not progress of the whole run.
    float x;
    // Expected percentages in box order; -1 marks a box that has no value yet or is not used by
    // the task.
    std::array<int, 4> boxes;
};

TEST_F(SessionTest, EngineProgressFillsTheStageBoxes)
{
    // The triangulation box is shared by at and opt_at, half each: 0.5 of at gives 25, 0.5 of
    // opt_at gives 50 + 25 = 75. With ortho and mesh the r3d numbers fit a split at 0.75: 0.6 /
    // 0.75 = 80%, and 0.8 gives (0.8 - 0.75) / 0.25 = 20% in the last box. Without mesh output the
    // split is at 0.2: 0.1 gives 50%, and 0.6 gives 0.4 / 0.8 = 50%. A mesh-only task has no
    // split, so 0.6 is simply 60.
    const ProgressCase cases[] = {
        {"at half way", "at_ortho_mesh", true, true, true, true, false, "at", 0.5f, {100, 25, -1, -1}},
        {"opt_at half way", "at_ortho_mesh", true, true, true, true, false, "opt_at", 0.5f, {100, 75, -1, -1}},
        {"ortho+mesh below the split", "at_ortho_mesh", true, true, true, true, false, "r3d", 0.6f, {100, 100, 80, -1}},
        {"ortho+mesh past the split", "at_ortho_mesh", true, true, true, true, false, "r3d", 0.8f, {100, 100, 100, 20}},
        {"ortho only below the split", "at_ortho", true, false, true, true, false, "r3d", 0.1f, {100, 100, 50, -1}},
        {"ortho only past the split", "at_ortho", true, false, true, true, false, "r3d", 0.6f, {100, 100, 100, 50}},
        {"las is no mesh output", "at_ortho_mesh", true, false, false, false, false, "r3d", 0.6f, {100, 100, 100, 50}},
        {"mesh task has no ortho", "at_mesh", true, true, true, true, false, "r3d", 0.6f, {100, 100, 60, -1}},
        {"whole stage", "at_mesh", false, false, false, false, true, "r3d", 1.0f, {100, 100, 100, -1}},
        {"pack step changes nothing", "at_ortho_mesh", true, true, true, true, false, "", 0.7f, {-1, -1, -1, -1}},
        {"other stage changes nothing", "at_ortho_mesh", true, true, true, true, false, "export_at_xml", 0.7f, {-1, -1, -1, -1}},
    };
    for (const ProgressCase& c : cases) {
        ProjectRecord record;
        record.taskType = c.taskType;
        record.geotiff = c.geotiff;
        record.tile2d = c.tile2d;
        record.osgb = c.osgb;
        record.b3dm = c.b3dm;
        record.obj = c.obj;
        // A new session for each case, so that boxes start at -1 and nothing filled by an earlier
        // case can hide a wrong result.
        ProjectSession session(record);
        QSignalSpy changed(&session, &ProjectSession::stageProgressChanged);
        // The client's signal is emitted by hand, so no engine process is needed and the boxes can
        // be checked on the next line. The last argument stays 0 in all cases, which shows that
        // the boxes follow the stage value before it.
        emit session.client->progressChanged(c.stage, 0, c.x, 0.0f);
        EXPECT_EQ(session.stageProgress(), c.boxes) << c.name;
        // One notification per progress report, even for the two cases that leave all boxes at -1.
        EXPECT_EQ(changed.size(), 1) << c.name;
    }
}

// Progress is sent backwards here, first past the split and then below it, to show which values
// are recomputed and which are kept.
TEST_F(SessionTest, Box3KeepsItsValueUntilTheSplitAndTheTriangulationIsAnnouncedOnce)
{
    ProjectRecord record;
    record.taskType = "at_ortho_mesh";
    ProjectSession session(record);
    QSignalSpy results(&session, &ProjectSession::resultsChanged);
    emit session.client->progressChanged("r3d", 0, 0.875f, 0.0f);
    emit session.client->progressChanged("r3d", 0, 0.5f, 0.0f);
    // With the split at 0.75, the second report gives 0.5 / 0.75 = 66.6, cut to 66, so this box
    // follows the latest report even when it goes down.
    EXPECT_EQ(session.stageProgress()[2], 66);
    // Set by the first report, (0.875 - 0.75) / 0.25 = 50%. The second report lies below the split
    // and does not touch this box.
    EXPECT_EQ(session.stageProgress()[3], 50);
    // Reaching r3d means the triangulation is finished. Two r3d reports arrive, but the log line
    // and the resultsChanged signal come once only.
    EXPECT_EQ(session.log().count("空三结果已生成，可在左侧成果树中查看"), 1);
    EXPECT_EQ(results.size(), 1);
}

TEST_F(SessionTest, PercentIsTruncatedAndClamped)
{
    // 99.9 is cut to 99 and not rounded, so a box cannot show 100 while the stage is still short
    // of its end.
    EXPECT_EQ(ProjectSession::percentOf(0.999f), 99);
    EXPECT_EQ(ProjectSession::percentOf(1.5f), 100);
    EXPECT_EQ(ProjectSession::percentOf(-0.2f), 0);
    // NaN needs its own check: it compares false with every bound, so a plain clamp can let it
    // through, and converting it to an integer is undefined in C++.
    EXPECT_EQ(ProjectSession::percentOf(std::numeric_limits<float>::quiet_NaN()), 0);
}

// The block being built and the number of finished blocks are separate values taken from the
// signals. One blockFinished carrying 4 sets the count to 4, so the session does not count the
// signals itself.
TEST_F(SessionTest, BlockLinesCountAndLog)
{
    ProjectSession session(ProjectRecord{});
    QSignalSpy results(&session, &ProjectSession::resultsChanged);
    emit session.client->blockChanged("tile_3", 2, 9);
    emit session.client->blockFinished("tile_3", 4, 9);
    EXPECT_EQ(session.currentBlock(), 2);
    EXPECT_EQ(session.blocksDone(), 4);
    EXPECT_EQ(session.blockTotal(), 9);
    EXPECT_EQ(session.log(), (QStringList{"开始重建分块 tile_3（第 2/9 块）", "分块 tile_3 处理结束（已完成 4/9 块）"}));
    // The two signals together cause a single resultsChanged.
    EXPECT_EQ(results.size(), 1);
}

// ---- log --------------------------------------------------------------------------------------

TEST_F(SessionTest, TheLogDropsItsOldest1000LinesWhenItPasses5000)
{
    ProjectSession session(ProjectRecord{});
    QSignalSpy appended(&session, &ProjectSession::logAppended);
    // Exactly 5000 lines still fit; trimming starts with the line after that.
    for (int i = 1; i <= 5000; ++i)
        session.appendLog(QString::number(i));
    EXPECT_EQ(session.log().size(), 5000);
    session.appendLog("5001");
    // 5001 lines minus the oldest 1000 leaves 4001, numbered 1001 to 5001. Dropping a large group
    // at once means trimming is not repeated on each further line.
    EXPECT_EQ(session.log().size(), 4001);
    EXPECT_EQ(session.log().first(), "1001");
    EXPECT_EQ(session.log().last(), "5001");
    // One signal per appended line, including the one that caused the trimming. A view that only
    // follows logAppended is not told about the dropped lines by it.
    EXPECT_EQ(appended.size(), 5001);
    EXPECT_EQ(appended.last().first().toString(), "5001");
}

// ---- construction and stored state ------------------------------------------------------------

TEST_F(SessionTest, StoredRunStateSettlesTheStartingState)
{
    // A stored "running" cannot be true when a session is just being created, so it becomes
    // Cancelled and the file is corrected as well. The settled states are taken over unchanged.
    struct Case {
        const char* stored;
        ProjectSession::State state;
        const char* storedAfter;
    } cases[] = {
        {"finished", ProjectSession::Finished, "finished"}, {"failed", ProjectSession::Failed, "failed"},
        {"cancelled", ProjectSession::Cancelled, "cancelled"}, {"running", ProjectSession::Cancelled, "cancelled"},
        {"", ProjectSession::Idle, ""},
    };
    for (const Case& c : cases) {
        ProjectRecord record = project();
        record.lastRunState = c.stored;
        // The state must be on disk before the session is built, because the check below reads the
        // file to see whether the constructor rewrote it.
        ASSERT_TRUE(record.save());
        ProjectSession session(record);
        EXPECT_EQ(session.state(), c.state) << c.stored;
        EXPECT_EQ(storedRunState(record), c.storedAfter) << c.stored;
    }
}

TEST_F(SessionTest, APendingNoteGoesToTheLogOnce)
{
    ProjectRecord record = project();
    record.pendingNote = "坐标系设置已迁移";
    ProjectSession session(record);
    EXPECT_EQ(session.log(), QStringList{"坐标系设置已迁移"});
    // Clearing the note in the session's own record is what keeps it from being logged again from
    // that record.
    EXPECT_TRUE(session.project.pendingNote.isEmpty());
}

TEST_F(SessionTest, QueueAndStopWithoutAnEngine)
{
    ProjectRecord record = project();
    record.lastRunState = "failed";
    record.save();
    ProjectSession session(record);
    QSignalSpy changed(&session, &ProjectSession::stateChanged);
    QSignalSpy ended(&session, &ProjectSession::runFinished);
    session.setQueued();
    EXPECT_EQ(session.state(), ProjectSession::Queued);
    // Queued exists only in memory. The file keeps the result of the last real run, so a project
    // closed while waiting does not come back as queued.
    EXPECT_EQ(storedRunState(record), "failed");
    session.setQueued();
    // The second setQueued() changed nothing and so sent no signal.
    EXPECT_EQ(changed.size(), 1);
    session.stop();
    EXPECT_EQ(session.state(), ProjectSession::Idle);
    // Leaving the queue also emits runFinished, although no engine was started, and does so before
    // stop() returns. The state goes to Idle and not to Cancelled, as there was no run to cancel.
    EXPECT_EQ(ended.size(), 1);
    session.stop();  // Idle: nothing
    EXPECT_EQ(ended.size(), 1);
    EXPECT_EQ(storedRunState(record), "failed");
}

// ---- choosing the stages and starting ---------------------------------------------------------

TEST_F(SessionTest, NothingToRunFinishesAtOnce)
{
    ProjectRecord record = project("at");
    // The presence of kvat02.bin marks the triangulation as done. An "at" task has no stage after
    // it, so the list of stages comes out empty.
    testing_support::writeFile(projectDir() + "/kvat02.bin", "VORNHEAD");
    ProjectSession session(record);
    // runFinished is emitted inside start() here, so the spy has to exist before the call;
    // waitForEnd() would miss the signal.
    QSignalSpy ended(&session, &ProjectSession::runFinished);
    session.start();
    EXPECT_EQ(session.log().last(), "没有需要执行的阶段（成果已全部生成）");
    EXPECT_EQ(session.state(), ProjectSession::Finished);
    EXPECT_EQ(ended.size(), 1);
    EXPECT_EQ(storedRunState(record), "finished");
    // The fake engine creates this file on its first call, so its absence proves that not even the
    // pack step ran.
    EXPECT_FALSE(QFileInfo::exists(callLog()));
}

TEST_F(SessionTest, StageChoiceAndTheStartLine)
{
    // The stages depend on the task type, the result files already in the project and the
    // re-optimisation flag. With kvat02.bin present, at and opt_at are skipped; with the flag and
    // kvat01.bin, opt_at runs again even though kvat02.bin exists. The flag without kvat01.bin
    // falls back to the normal chain, since there is nothing to optimise from, and the start line
    // then is the normal one too.
    struct Case {
        const char* name;
        const char* taskType;
        QStringList files;
        bool reoptimize;
        QString startLine;
        QStringList runs;
    } cases[] = {
        {"whole chain", "at_ortho_mesh", {}, false, "启动重建（界面版本 7852223），阶段序列：at → opt_at → r3d",
         {"reconstruction01.json", "reconstruction02.json", "reconstruction03.json"}},
        {"triangulation only", "at", {}, false, "启动重建（界面版本 7852223），阶段序列：at → opt_at",
         {"reconstruction01.json", "reconstruction02.json"}},
        {"triangulation done", "at_mesh", {"kvat02.bin"}, false, "启动重建（界面版本 7852223），阶段序列：r3d",
         {"reconstruction03.json"}},
        {"re-optimisation", "at_ortho", {"kvat01.bin", "kvat02.bin"}, true,
         "用控制点重新优化空三（界面版本 7852223），阶段序列：opt_at → r3d", {"reconstruction02.json", "reconstruction03.json"}},
        {"re-optimisation without an initial triangulation", "at", {}, true,
         "启动重建（界面版本 7852223），阶段序列：at → opt_at", {"reconstruction01.json", "reconstruction02.json"}},
    };
    // Exit code 0 without a finish event also counts as success, as each case below expects
    // Finished.
    useFakeEngine("exit 0", "exit 0");
    for (const Case& c : cases) {
        // Result files steer the stage choice, so each case needs a project folder of its own. The
        // call log is shared and is deleted instead.
        QTemporaryDir dir;
        ProjectRecord record = makeProject(dir.path() + "/p", c.taskType);
        for (const QString& f : c.files)
            testing_support::writeFile(dir.path() + "/p/" + f, "VORNHEAD");
        QFile::remove(callLog());
        ProjectSession session(record);
        // The request is read by start() and has to be set before it.
        session.reoptimizeRequested = c.reoptimize;
        session.start();
        // These checks run before the event loop gets control, so they show that start() itself
        // sets and saves the running state. If the program dies during the run, the file says
        // "running" and the next session turns that into Cancelled.
        EXPECT_EQ(session.state(), ProjectSession::Running) << c.name;
        EXPECT_EQ(storedRunState(record), "running") << c.name;
        // start() uses up the request in every case, even when it falls back to the normal chain,
        // so a later start does not re-optimise by accident.
        EXPECT_FALSE(session.reoptimizeRequested) << c.name;
        EXPECT_TRUE(session.log().contains(c.startLine)) << c.name << "\n" << session.log().join('\n').toStdString();
        ASSERT_TRUE(waitForEnd(session)) << c.name;
        EXPECT_EQ(session.state(), ProjectSession::Finished) << c.name;
        QStringList runs;
        // Keeps the run calls and drops the pack calls, then takes the second word, the path of
        // the task file, and reduces it to its name. The order of the list is the order in which
        // the stages ran.
        for (const QString& call : readLines(callLog()))
            if (call.startsWith("run "))
                runs << QFileInfo(call.section(' ', 1, 1)).fileName();
        EXPECT_EQ(runs, c.runs) << c.name;
    }
}

TEST_F(SessionTest, ReoptimisationFillsTheWholeTriangulationBox)
{
    ProjectRecord record = project("at");
    testing_support::writeFile(projectDir() + "/kvat01.bin", "VORNHEAD");
    ProjectSession session(record);
    session.reoptimizeRequested = true;
    session.start();
    EXPECT_TRUE(session.optimizeOnlyRun());
    emit session.client->progressChanged("opt_at", 0, 0.5f, 0.5f);
    // In a full chain the same report would give 75, because at owns the first half of the box.
    // Here at is not part of the run, so opt_at fills the box alone and 0.5 is 50.
    EXPECT_EQ(session.stageProgress()[1], 50);
    // The default engine waits for input, so the run has to be stopped and waited for before the
    // session goes out of scope.
    session.stop();
    ASSERT_TRUE(waitForEnd(session));
}

TEST_F(SessionTest, StartWhileRunningDoesNothingAndPauseDoesNotSave)
{
    ProjectRecord record = project();
    ProjectSession session(record);
    session.start();
    ASSERT_EQ(session.state(), ProjectSession::Running);
    // Waits until the first stage, not the pack step, has a live process, so that pause, resume
    // and stop act on a real running engine.
    ASSERT_TRUE(waitUntil([&] { return session.client->stageIndex() == 0 && session.client->process() &&
                                       session.client->process()->state() == QProcess::Running; }));
    const int lines = session.log().size();
    session.start();
    // An unchanged line count shows that the second start() returned before logging a new start
    // line.
    EXPECT_EQ(session.log().size(), lines);

    const QByteArray fileBefore = testing_support::readFile(projectDir() + "/tessaly.project.json");
    QSignalSpy changed(&session, &ProjectSession::stateChanged);
    session.pause();
    EXPECT_EQ(session.state(), ProjectSession::Paused);
    EXPECT_EQ(changed.size(), 1);
    // Comparing the whole file byte for byte shows that pausing writes nothing at all, so the
    // stored state remains "running" while paused.
    EXPECT_EQ(testing_support::readFile(projectDir() + "/tessaly.project.json"), fileBefore);
    // start() is ignored while paused too; only resumeRun() continues the run.
    session.start();
    EXPECT_EQ(session.state(), ProjectSession::Paused);
    session.resumeRun();
    EXPECT_EQ(session.state(), ProjectSession::Running);

    session.stop();
    ASSERT_TRUE(waitForEnd(session));
    EXPECT_EQ(session.state(), ProjectSession::Cancelled);
    EXPECT_EQ(storedRunState(record), "cancelled");
}

// ---- end of a run -----------------------------------------------------------------------------

TEST_F(SessionTest, ASuccessfulRunFillsEveryBoxAndAsksForTheReport)
{
    // This engine sends no progress at all, so the full boxes checked below come from the
    // successful end of the run.
    useFakeEngine("exit 0", "echo '{\"event\":\"finish\",\"code\":11000}'");
    QString reportDir;
    SessionServices services;
    // The hook writes into a local variable by reference. The variable is declared before the
    // session and therefore outlives it.
    services.buildReport = [&reportDir](const QString& dir) {
        reportDir = dir;
        return dir + "/output/report/at_quality_report.html";
    };
    ProjectRecord record = project("at_mesh");
    ProjectSession session(record, services);
    session.start();
    ASSERT_TRUE(waitForEnd(session));
    EXPECT_EQ(session.state(), ProjectSession::Finished);
    EXPECT_EQ(session.stageEnabled(), (std::array<bool, 4>{true, true, true, false}));
    // Only the enabled boxes are filled. A mesh task has no fourth box, so that one stays at -1.
    EXPECT_EQ(session.stageProgress(), (std::array<int, 4>{100, 100, 100, -1}));
    const QString reportLine = "质量报告已生成：" + projectDir() + "/output/report/at_quality_report.html";
    // The report may be ready only after runFinished, so its log line is awaited separately. The
    // captured folder is read after that line, when the hook has certainly been called.
    ASSERT_TRUE(waitUntil([&] { return session.log().contains(reportLine); }, 10000)) << session.log().join('\n').toStdString();
    EXPECT_EQ(reportDir, projectDir());
}

TEST_F(SessionTest, WithoutAReportBuilderThereIsNoReport)
{
    useFakeEngine("exit 0", "exit 0");
    ProjectSession session(project("at"));
    QSignalSpy results(&session, &ProjectSession::resultsChanged);
    session.start();
    ASSERT_TRUE(waitForEnd(session));
    // The second resultsChanged belongs to the report step, so the log line is awaited before the
    // signals are counted.
    ASSERT_TRUE(waitUntil([&] { return session.log().contains("未生成质量报告（缺少空三成果）"); }, 10000));
    EXPECT_EQ(results.size(), 2);  // the run, then the (missing) report
}

TEST_F(SessionTest, AFailedRunLogsItsCodeAndKeepsTheBoxes)
{
    // `$$` is the shell's own process id, so the engine kills itself with a signal and never
    // returns a normal exit code or a finish event. The session reports this as code -2.
    useFakeEngine("exit 0", "echo '{\"event\":\"progress\",\"total\":0.4}'; kill -SEGV $$");
    ProjectRecord record = project("at");
    ProjectSession session(record);
    session.start();
    ASSERT_TRUE(waitForEnd(session));
    EXPECT_EQ(session.state(), ProjectSession::Failed);
    EXPECT_EQ(storedRunState(record), "failed");
    EXPECT_EQ(session.log().last(), "任务失败，返回码 -2（可通过「联系我们」一键反馈）");
    // A progress of 0.4 in at fills 0.4 / 2 = 20% of the triangulation box. The failure leaves it
    // there, so the user can see how far the run came.
    EXPECT_EQ(session.stageProgress(), (std::array<int, 4>{100, 20, -1, -1}));
}

// ---- the control-point file after the pack step ------------------------------------------------

TEST_F(SessionTest, TheControlPointFileIsSettledBeforeTheFirstStage)
{
    // Only Written leaves a control-point file behind. In the other cases the old file must be
    // gone before the first stage, or the engine could use points that no longer apply. None of
    // these outcomes fails the run.
    struct Case {
        const char* name;
        bool hook;
        ControlPointFileResult result;
        QString log;
        bool fileAfter;
    } cases[] = {
        {"no hook: no control points", false, {}, "", false},
        {"no points", true, {ControlPointFileResult::NoPoints, 0, 0}, "", false},
        {"no image map", true, {ControlPointFileResult::NoImageMap, 0, 0},
         "警告：未能从 at 任务文件建立影像映射，本次空三不使用控制点", false},
        {"written", true, {ControlPointFileResult::Written, 4547, 6},
         "已写入控制点文件（成果/控制点坐标系 EPSG:4547，6 个点）参与平差", true},
        {"write failed", true, {ControlPointFileResult::WriteFailed, 0, 0}, "警告：控制点文件写入失败：%1", false},
    };
    useFakeEngine("exit 0", "echo '{\"event\":\"finish\",\"code\":11000}'");
    for (const Case& c : cases) {
        QTemporaryDir dir;
        ProjectRecord record = makeProject(dir.path() + "/p", "at");
        const QString file = dir.path() + "/p/control_point.json";
        testing_support::writeFile(file, "{\"stale\": true}");
        QFile::remove(callLog());
        // Stays at -1 if the hook is never called, so the later comparison with 0 proves both that
        // it was called and that no stage had started by then.
        int runsBeforeHook = -1;
        SessionServices services;
        if (c.hook) {
            // Captures by reference are fine here because the case, the paths and the record all
            // outlive the session created later in the same loop pass.
            services.writeControlPoints = [&](const GcpSet&, const ProjectRecord& p, const CrsDatabase*,
                                              const QString& path) {
                EXPECT_EQ(path, file);
                EXPECT_EQ(p.projectDir, record.projectDir);
                runsBeforeHook = readLines(callLog()).filter(QRegularExpression("^run ")).size();
                if (c.result.outcome == ControlPointFileResult::Written)
                    testing_support::writeFile(path, "{\"points\": []}");
                return c.result;
            };
        }
        ProjectSession session(record, services);
        session.start();
        ASSERT_TRUE(waitForEnd(session)) << c.name;
        EXPECT_EQ(session.state(), ProjectSession::Finished) << c.name;
        if (c.hook) {
            EXPECT_EQ(runsBeforeHook, 0) << c.name;
        }
        if (!c.log.isEmpty()) {
            // Only the write-failed text contains %1. QString::arg() returns the other texts
            // unchanged, apart from a Qt warning on the console.
            EXPECT_TRUE(session.log().contains(QString(c.log).arg(file))) << c.name;
        }
        EXPECT_EQ(QFileInfo::exists(file), c.fileAfter) << c.name;
        if (c.fileAfter) {
            EXPECT_EQ(testing_support::readFile(file), "{\"points\": []}") << c.name;
        }
    }
}

TEST_F(SessionTest, AStaleControlPointFileThatCannotBeRemovedStopsTheRun)
{
    useFakeEngine("exit 0", "echo '{\"event\":\"finish\",\"code\":11000}'");
    SessionServices services;
    // WriteFailed alone does not stop a run, as the table in the previous test shows. What makes
    // this run fail is that the old file is still there afterwards.
    services.writeControlPoints = [](const GcpSet&, const ProjectRecord&, const CrsDatabase*, const QString&) {
        return ControlPointFileResult{ControlPointFileResult::WriteFailed, 0, 0};
    };
    ProjectRecord record = project("at");
    // A folder in the file's place can be neither replaced nor removed.
    testing_support::writeFile(projectDir() + "/control_point.json/keep", "x");
    ProjectSession session(record, services);
    session.start();
    ASSERT_TRUE(waitForEnd(session));
    EXPECT_EQ(session.state(), ProjectSession::Failed);
    EXPECT_TRUE(session.log().contains("无法删除旧的控制点文件：" + projectDir() +
                                     "/control_point.json，为避免使用过期的控制点，本次运行已停止"));
    EXPECT_EQ(session.log().last(), "任务失败，返回码 11036（可通过「联系我们」一键反馈）");
    // Stopping happens between the pack step and the first stage, so the call log holds no run
    // line.
    EXPECT_TRUE(readLines(callLog()).filter(QRegularExpression("^run ")).isEmpty());
}

// ---- the control points the session owns -------------------------------------------------------

TEST_F(SessionTest, ControlPointsComeFromGcpJsonAndTheFileIsWrittenFromTheEditedSet)
{
    useFakeEngine("exit 0", "echo '{\"event\":\"finish\",\"code\":11000}'");
    ProjectRecord record = project("at");
    GcpSet stored;
    stored.points.append(GcpPoint{"G1", 500000, 2500000, 10});
    // The session loads the points in its constructor, so the file has to be saved before the
    // session is created.
    ASSERT_TRUE(stored.save(record.gcpJsonPath()));

    QStringList written;
    SessionServices services;
    services.writeControlPoints = [&](const GcpSet& points, const ProjectRecord&, const CrsDatabase*, const QString&) {
        for (const GcpPoint& p : points.points)
            written << p.id;
        // Reports success without creating a file, because this test looks only at the points
        // handed over. The coordinate system number and the point count from this result appear in
        // the log line checked at the end.
        return ControlPointFileResult{ControlPointFileResult::Written, 4326, static_cast<int>(points.points.size())};
    };
    ProjectSession session(record, services);
    ASSERT_EQ(session.controlPoints.points.size(), 1);
    EXPECT_EQ(session.controlPoints.points[0].id, "G1");
    EXPECT_TRUE(session.log().isEmpty());

    // The editor edits the set in place; the run uses it as it is now, not the file.
    session.controlPoints.points.append(GcpPoint{"G2", 500010, 2500010, 11});
    session.start();
    ASSERT_TRUE(waitForEnd(session));
    // G2 was added only in memory and never saved to the points file, so seeing it here proves
    // that the hook receives the session's live set.
    EXPECT_EQ(written, (QStringList{"G1", "G2"}));
    EXPECT_TRUE(session.log().contains("已写入控制点文件（成果/控制点坐标系 EPSG:4326，2 个点）参与平差"));
}

TEST_F(SessionTest, ACorruptGcpJsonLoadsEmptyIsReportedAndKept)
{
    ProjectRecord record = project("at");
    // JSON cut off in the middle, as an interrupted write could leave it. Even the point that is
    // partly readable must not be loaded.
    const QByteArray corrupt = "{\"points\": [ {\"id\": \"G1\", ";
    ASSERT_TRUE(testing_support::writeFile(record.gcpJsonPath(), corrupt));
    ProjectSession session(record);
    EXPECT_TRUE(session.controlPoints.points.isEmpty());
    EXPECT_EQ(session.log(), (QStringList{"警告：控制点文件无法读取，本次不使用控制点；原文件已保留：" + record.gcpJsonPath()}));
    // The file must stay exactly as it was, since it may be the user's only copy of the points and
    // could still be repaired by hand.
    EXPECT_EQ(testing_support::readFile(record.gcpJsonPath()), corrupt);

    // No file at all is no news.
    QFile::remove(record.gcpJsonPath());
    // A project without control points is normal, so a missing file gives an empty set without the
    // warning that an unreadable one causes.
    ProjectSession without(record);
    EXPECT_TRUE(without.log().isEmpty());
}

} // namespace
