// The engine client against its two inputs: the event lines an engine prints, and how an engine
// process ends. Fake engines are small shell scripts, so each ending can be produced exactly;
// the real engine is exercised in engine_run_test.cpp.
#include "engine_run_support.h"

#include "core/algorithm_client.h"
#include "common/task_files.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace engine_client_testing;

namespace {

// Hands single event lines to AlgorithmClient and runs whole jobs against scripts, then reads the
// outcome from its signals. The event line tests call handleEventLine directly, so no process is
// involved. The job tests first call useFakeEngine, which writes a script and makes it the engine
// path, then startStages, mostly through runJob, which waits for the finished signal. After that
// they compare the result code, the log lines, the script's call log and the files left in the
// working directory. The engine path is state outside the client, so it has to be set before a job
// starts.
QString specFor(const QString& workingDir, const QJsonObject& extra = {})
{
    QJsonObject spec = extra;
    spec.insert("working_dir", workingDir);
    return QString::fromUtf8(QJsonDocument(spec).toJson(QJsonDocument::Compact));
}

// Takes the first argument of each recorded emission in order, so that a whole log can be compared
// with one list.
QStringList logged(const QSignalSpy& spy)
{
    QStringList lines;
    for (const auto& args : spy)
        lines << args.at(0).toString();
    return lines;
}

// ---- event lines ------------------------------------------------------------------------------

TEST(EngineEventLines, LogLinesByEvent)
{
    // `logs` is the complete expected log: {} means that nothing may be logged, while {""} means
    // exactly one message with empty text.
    struct Case {
        const char* name;
        QByteArray line;
        QStringList logs;
    } cases[] = {
        {"message with blanks and CRLF", "  \t{\"event\":\"message\",\"text\":\"焦距 3.5 mm\"}\r\n", {"焦距 3.5 mm"}},
        {"empty message", "{\"event\":\"message\"}", {""}},
        {"plain text", "usage: vorn-engine run <task.json>\n", {}},
        {"empty line", "\r\n", {}},
        {"brace that does not parse", "{\"event\":\"message\",\"text\":", {}},
        {"array", "[{\"event\":\"message\",\"text\":\"x\"}]", {}},
        {"unknown event", "{\"event\":\"task_finish\",\"code\":11000}", {}},
        {"event name in other case", "{\"event\":\"Message\",\"text\":\"x\"}", {}},
        {"start, same commits", "{\"event\":\"start\",\"engine_commit\":\"5b1966a\",\"corva_commit\":\"5b1966a\"}",
         {"引擎版本：5b1966a"}},
        {"start, other library", "{\"event\":\"start\",\"engine_commit\":\"5b1966a\",\"corva_commit\":\"0000000\"}",
         {"引擎版本：5b1966a（警告：算法库版本 0000000 与引擎不一致）"}},
        {"start, no engine commit", "{\"event\":\"start\",\"corva_commit\":\"0000000\"}", {}},
        {"packed", "{\"event\":\"packed\",\"path\":\"/w/reconstruction01.json\",\"task\":\"at\"}",
         {"已生成任务文件：/w/reconstruction01.json"}},
        {"error", "{\"event\":\"error\",\"text\":\"spec json parse failed\"}", {"引擎错误：spec json parse failed"}},
        {"crash dump is only remembered", "{\"event\":\"crash_dump\",\"path\":\"/w/crash.dmp\"}", {}},
        {"finish 11000", "{\"event\":\"finish\",\"code\":11000,\"name\":\"ok\"}", {}},
        {"finish 11001", "{\"event\":\"finish\",\"code\":11001,\"name\":\"stopped\",\"result\":{\"last_message\":\"用户停止\"}}",
         {"阶段失败：11001（stopped）— 用户停止"}},
        {"finish name with a placeholder", "{\"event\":\"finish\",\"code\":7,\"name\":\"%3\",\"result\":{\"last_message\":\"m\"}}",
         {"阶段失败：7（%3）— m"}},
    };
    // Each line gets a client of its own, because a client remembers things between lines, such as
    // the crash dump path.
    for (const Case& c : cases) {
        AlgorithmClient client;
        QSignalSpy logs(&client, &AlgorithmClient::messageLogged);
        QSignalSpy progress(&client, &AlgorithmClient::progressChanged);
        QSignalSpy blocks(&client, &AlgorithmClient::blockChanged);
        client.handleEventLine(c.line);
        // A chain of QString::arg calls would fill a "%3" brought in by the engine's name with the
        // next argument. The case with that name therefore expects it back unchanged, with "m"
        // still at the end.
        EXPECT_EQ(logged(logs), c.logs) << c.name;
        EXPECT_TRUE(progress.isEmpty()) << c.name;
        EXPECT_TRUE(blocks.isEmpty()) << c.name;
    }
}

// Text the library printed without a line end stands in front of an event line on the merged
// channel; the event is still found, and text alone is no event.
TEST(EngineEventLines, EventAfterTextWithoutALineEnd)
{
    const QByteArray event = "{\"event\":\"message\",\"text\":\"已找到\"}";
    // The prefixes cover a meter that only returns the carriage, text with braces that are not
    // JSON, and text that touches the event's opening brace.
    for (const QByteArray& prefix : {QByteArray("meter 10%\rmeter 99%\r"), QByteArray("noise {x} "), QByteArray("50%")}) {
        AlgorithmClient client;
        QSignalSpy logs(&client, &AlgorithmClient::messageLogged);
        client.handleEventLine(prefix + event + "\n");
        EXPECT_EQ(logged(logs), QStringList{"已找到"}) << prefix.constData();
    }
    AlgorithmClient client;
    QSignalSpy logs(&client, &AlgorithmClient::messageLogged);
    // The first object here is valid JSON but has no "event" key, and the second brace never
    // closes, so neither may count as an event.
    client.handleEventLine("progress {\"not\":\"an event\"} and {broken\n");
    // Every one of these braces could be the start of an object, so the search has to get through
    // a long run of false starts and report nothing.
    client.handleEventLine(QByteArray(100000, '{') + "\n");
    EXPECT_TRUE(logs.isEmpty());
}

TEST(EngineEventLines, CrashDumpPathIsKeptForTheCrashLine)
{
    AlgorithmClient client;
    // "event" stands last here, so the line must be recognised whatever the order of its keys.
    client.handleEventLine("{\"path\":\"/w/crash_20261221_010203_pid42.dmp\",\"exception_code\":\"0xC0000005\",\"event\":\"crash_dump\"}");
    EXPECT_EQ(client.crashDumpPath(), "/w/crash_20261221_010203_pid42.dmp");
}

TEST(EngineEventLines, BlockLines)
{
    AlgorithmClient client;
    QSignalSpy changed(&client, &AlgorithmClient::blockChanged);
    QSignalSpy done(&client, &AlgorithmClient::blockFinished);
    // Without a "state" the line is a change and reports `current`, here 2 of 5. With the state
    // "done" it goes to blockFinished instead and reports the `done` count, 3 of 5, not `current`.
    client.handleEventLine("{\"event\":\"block\",\"id\":\"b7\",\"current\":2,\"total\":5}");
    client.handleEventLine("{\"event\":\"block\",\"id\":\"b7\",\"state\":\"done\",\"done\":3,\"current\":2,\"total\":5}");
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0], (QList<QVariant>{"b7", 2, 5}));
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done[0], (QList<QVariant>{"b7", 3, 5}));
}

TEST(EngineEventLines, ProgressOfAnIdleClient)
{
    // With no job running there are no stages to share the total, so both numbers are the engine's
    // total limited to 0..1: 1.7 becomes 1, and -0.5 or a missing total becomes 0.
    struct Case {
        const char* line;
        float engineTotal;
        float totalProgress;
    } cases[] = {
        {"{\"event\":\"progress\",\"step\":2,\"total\":0.25}", 0.25f, 0.25f},
        {"{\"event\":\"progress\",\"total\":1.7}", 1.0f, 1.0f},
        {"{\"event\":\"progress\",\"total\":-0.5}", 0.0f, 0.0f},
        {"{\"event\":\"progress\"}", 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        AlgorithmClient client;
        QSignalSpy progress(&client, &AlgorithmClient::progressChanged);
        client.handleEventLine(c.line);
        ASSERT_EQ(progress.size(), 1) << c.line;
        // The signal carries the stage name, the step, the engine's own total and the share of the
        // whole job, in that order. An idle client has no stage, so the name is empty.
        EXPECT_EQ(progress[0][0].toString(), "") << c.line;
        EXPECT_FLOAT_EQ(progress[0][2].toFloat(), c.engineTotal) << c.line;
        EXPECT_FLOAT_EQ(progress[0][3].toFloat(), c.totalProgress) << c.line;
    }
}

// ---- jobs against fake engines ----------------------------------------------------------------

class FakeEngineTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, and QTemporaryDir deletes its folder
    // when destroyed, so no files pass from one test to the next.
    QTemporaryDir scratch;
    // Only a path: the fixture does not create the folder. Most tests start a job without it, so
    // they also rely on the job creating it before task.json is written.
    QString workingDir() const { return scratch.path() + "/project/internal"; }
    // The scripts append to this file, so calls add up over all jobs of one test. A test that
    // counts calls per case has to remove it first.
    QString callLog() const { return scratch.path() + "/calls.txt"; }

    // `pack` and `run` are the script bodies for the two commands; each call's arguments are
    // recorded first.
    void useFakeEngine(const QByteArray& pack, const QByteArray& run)
    {
        // "$*" joins the arguments with blanks, which gives one line per call, such as "pack
        // <dir>/task.json". Any first argument other than "pack" takes the `run` branch.
        const QByteArray body = "echo \"$*\" >> '" + callLog().toUtf8() + "'\n" + "if [ \"$1\" = pack ]; then\n" + pack +
                                "\nelse\n" + run + "\nfi\n";
        setEnginePath(writeScript(scratch.path() + "/fake-engine", body));
    }

    // Runs one job to its end; returns the finished code, or INT_MIN when none came.
    int runJob(AlgorithmClient& client, const QStringList& stages, const QJsonObject& extra = {})
    {
        // The spy has to exist before the job starts, or an early finished signal would be missed
        // and the wait would run to its limit.
        QSignalSpy finished(&client, &AlgorithmClient::finished);
        client.startStages(specFor(workingDir(), extra), stages);
        // INT_MIN is none of the results the tests expect, so a job that hangs fails the
        // comparison instead of passing for some real code.
        if (!waitUntil([&] { return !finished.isEmpty(); }, 30000))
            return INT_MIN;
        return finished.first().first().toInt();
    }
};

TEST_F(FakeEngineTest, AJobPacksThenRunsEachStageInTurn)
{
    useFakeEngine("exit 0", "echo '{\"event\":\"finish\",\"code\":11000}'; exit 0");
    // Put there before the job, so that its absence afterwards shows that the job removed it.
    testing_support::writeFile(workingDir() + "/task_spec.json", "{}");
    AlgorithmClient client;
    QSignalSpy started(&client, &AlgorithmClient::started);
    QSignalSpy packed(&client, &AlgorithmClient::packFinished);
    EXPECT_EQ(runJob(client, {"at", "opt_at", "r3d"}), 0);

    const QString w = workingDir();
    // The spec is packed once, then each stage runs in list order. The fake pack step writes no
    // files, so the names must follow from the position in the list: the third stage gets
    // reconstruction03.json.
    EXPECT_EQ(readLines(callLog()), (QStringList{"pack " + w + "/task.json",
                                                 "run " + w + "/reconstruction01.json --stop-on-eof",
                                                 "run " + w + "/reconstruction02.json --stop-on-eof",
                                                 "run " + w + "/reconstruction03.json --stop-on-eof"}));
    // One signal for the whole job, not one for each of its three stages.
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0][0].toInt(), AlgorithmClient::TaskPipeline);
    ASSERT_EQ(packed.size(), 1);
    EXPECT_EQ(packed[0][0].toString(), w);

    // The spec went in scrambled with the engine's data folder and "task" "all"; the legacy spec
    // file is gone.
    EXPECT_FALSE(testing_support::readFile(w + "/task.json").trimmed().startsWith('{'));
    const QJsonObject spec = readJsonFile(w + "/task.json").object();
    EXPECT_EQ(spec.value("task").toString(), "all");
    // The caller gave no folder, so the job filled in "data" beside the engine script.
    EXPECT_EQ(spec.value("gdal_folder").toString(), scratch.path() + "/data");
    EXPECT_FALSE(QFileInfo::exists(w + "/task_spec.json"));
    // After the end the client is idle again, with no task and no current stage.
    EXPECT_EQ(client.task(), AlgorithmClient::TaskNone);
    EXPECT_EQ(client.stageIndex(), -1);
}

TEST_F(FakeEngineTest, AGivenDataFolderIsKeptAndTaskIsAlwaysAll)
{
    useFakeEngine("exit 0", "exit 0");
    AlgorithmClient client;
    // The two extra keys are treated differently: the caller's folder stays, while the caller's
    // "task" value "at" is overwritten. The script prints no finish line, so the result 0 comes
    // from its exit status.
    EXPECT_EQ(runJob(client, {"at"}, {{"gdal_folder", "/opt/gdal"}, {"task", "at"}}), 0);
    const QJsonObject spec = readJsonFile(workingDir() + "/task.json").object();
    EXPECT_EQ(spec.value("gdal_folder").toString(), "/opt/gdal");
    EXPECT_EQ(spec.value("task").toString(), "all");
}

// Linux keeps 8 bits of an exit status: the code comes from the step's last "finish" or "error"
// line, and the exit status only counts where no such line came.
TEST_F(FakeEngineTest, ResultOfAJobByHowTheEngineEnded)
{
    // Two stages are asked for, so `runs` shows where the job stopped: 0 when packing failed, 1
    // when the first stage failed, 2 on success. In a finished signal 0 means success, -1 a stop
    // and -2 a crash, so an engine code of 0 or -1 is reported as kFailureCodeOutOfRange to keep
    // it apart from those. As an example of the truncation, 11036 is 43 * 256 + 28, so its exit
    // status is 28. In the crash cases "kill -SEGV $$" makes the shell end itself by a signal.
    struct Case {
        const char* name;
        QByteArray pack;
        QByteArray run;
        int result;
        int runs;  // "run" calls made
        QString log;  // a line the job must have logged
    } cases[] = {
        {"finish code wins over the truncated status",
         "exit 0", "echo '{\"event\":\"finish\",\"code\":11036,\"name\":\"io\",\"result\":{\"last_message\":\"磁盘已满\"}}'; exit 28",
         11036, 1, "阶段失败：11036（io）— 磁盘已满"},
        {"stopped code", "exit 0", "echo '{\"event\":\"finish\",\"code\":11001}'; exit 249", -1, 1, ""},
        {"finish 11000 with CRLF", "exit 0", "printf '{\"event\":\"finish\",\"code\":11000}\\r\\n'; exit 0", 0, 2, ""},
        {"last line without its line end", "exit 0", "printf '{\"event\":\"finish\",\"code\":11025}'; exit 9", 11025, 1, ""},
        {"no line: exit status", "exit 0", "exit 3", 3, 1, ""},
        {"error without code from the run step", "exit 0",
         "echo '{\"event\":\"error\",\"text\":\"cannot open task file: x\"}'; exit 28", 11036, 1,
         "引擎错误：cannot open task file: x"},
        {"pack: spec does not parse", "echo '{\"event\":\"error\",\"text\":\"spec json parse failed\"}'; exit 9", "exit 0",
         11025, 0, ""},
        {"pack: a stage failed with its code",
         "echo '{\"code\":11002,\"event\":\"error\",\"name\":\"bad\",\"text\":\"pack failed for task: at\"}'; exit 250",
         "exit 0", 11002, 0, ""},
        {"finish code 0 is a failure, not the job's success", "exit 0",
         "echo '{\"code\":0,\"event\":\"finish\",\"name\":\"zero\"}'; exit 0",
         AlgorithmClient::kFailureCodeOutOfRange, 1, "阶段失败：0（zero）— "},
        {"finish code -1 is a failure, not a stop", "exit 0",
         "echo '{\"code\":-1,\"event\":\"finish\"}'; exit 255", AlgorithmClient::kFailureCodeOutOfRange, 1, ""},
        {"pack error with code 0", "echo '{\"code\":0,\"event\":\"error\",\"text\":\"pack failed for task: at\"}'; exit 0",
         "exit 0", AlgorithmClient::kFailureCodeOutOfRange, 0, ""},
        {"progress meter glued in front of the failing finish", "exit 0",
         "printf 'meter 10%%\\rmeter 99%%\\r'; echo '{\"code\":11042,\"event\":\"finish\",\"name\":\"bad\"}'; exit 34",
         11042, 1, "阶段失败：11042（bad）— "},
        {"text without line end glued in front of the finish", "exit 0",
         "printf 'no line end {x}'; echo '{\"code\":11264,\"event\":\"finish\",\"name\":\"big\"}'; exit 255", 11264,
         1, "阶段失败：11264（big）— "},
        {"crash without dump", "exit 0", "kill -SEGV $$", -2, 1, "引擎进程异常退出（崩溃已被隔离，界面不受影响）"},
        {"crash with dump", "exit 0",
         "echo '{\"event\":\"crash_dump\",\"path\":\"/w/crash_1.dmp\",\"exception_code\":\"0xC0000005\"}'; kill -SEGV $$", -2, 1,
         "引擎进程异常退出，已生成崩溃转储：/w/crash_1.dmp（请随「联系我们」反馈）"},
    };
    for (const Case& c : cases) {
        // The log is appended to, so without this the calls of earlier cases would be counted
        // again.
        QFile::remove(callLog());
        useFakeEngine(c.pack, c.run);
        AlgorithmClient client;
        QSignalSpy logs(&client, &AlgorithmClient::messageLogged);
        EXPECT_EQ(runJob(client, {"at", "opt_at"}), c.result) << c.name;
        // The pack call is in the same log, so only lines starting with "run " are counted.
        EXPECT_EQ(readLines(callLog()).filter(QRegularExpression("^run ")).size(), c.runs) << c.name;
        // An empty `log` means that this case makes no claim about the log, not that the log must
        // be empty.
        if (!c.log.isEmpty()) {
            EXPECT_TRUE(logged(logs).contains(c.log)) << c.name << "\n" << logged(logs).join('\n').toStdString();
        }
    }
}

TEST_F(FakeEngineTest, ACrashInALaterStepDoesNotNameAnEarlierDump)
{
    QFile::remove(callLog());
    // The first stage reports a dump but exits with 0, which counts as success without a finish
    // line, so the job goes on. The second stage then crashes without reporting a dump of its own.
    useFakeEngine("exit 0",
                  "case \"$2\" in *01.json) echo '{\"event\":\"crash_dump\",\"path\":\"/w/old.dmp\"}'; exit 0;; esac\n"
                  "kill -SEGV $$");
    AlgorithmClient client;
    QSignalSpy logs(&client, &AlgorithmClient::messageLogged);
    EXPECT_EQ(runJob(client, {"at", "opt_at"}), -2);
    // This is the wording without a path: the dump remembered from the first stage must be
    // forgotten by the time the second one ends.
    EXPECT_TRUE(logged(logs).contains("引擎进程异常退出（崩溃已被隔离，界面不受影响）"));
}

TEST_F(FakeEngineTest, ProgressIsSpreadOverTheJobsStages)
{
    // The pack step prints one progress line, the second stage one and the third two. The first
    // stage matches no pattern, prints nothing and still exits with 0.
    useFakeEngine("echo '{\"event\":\"progress\",\"total\":0.5}'",
                  "case \"$2\" in\n"
                  " *02.json) echo '{\"event\":\"progress\",\"step\":4,\"total\":0.5}';;\n"
                  " *03.json) echo '{\"event\":\"progress\",\"total\":1.7}'; echo '{\"event\":\"progress\",\"total\":-1}';;\n"
                  "esac");
    AlgorithmClient client;
    QSignalSpy progress(&client, &AlgorithmClient::progressChanged);
    EXPECT_EQ(runJob(client, {"at", "opt_at", "r3d"}), 0);
    ASSERT_EQ(progress.size(), 4);
    // The last column is (stage index + engine total) / 3. For opt_at that is (1 + 0.5) / 3 = 0.5.
    // For r3d, (2 + 1.7) / 3 is above 1 and comes out as 1, and (2 - 1) / 3 gives one third.
    const QList<QVariant> expected[] = {
        {"", 0, 0.5f, 0.0f},  // pack step: no stage, no share of the job
        {"opt_at", 4, 0.5f, 0.5f},
        {"r3d", 0, 1.0f, 1.0f},
        {"r3d", 0, 0.0f, 1.0f / 3.0f},  // the job share uses the unclamped -1
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(progress[i][0].toString(), expected[i][0].toString()) << i;
        EXPECT_EQ(progress[i][1].toInt(), expected[i][1].toInt()) << i;
        EXPECT_FLOAT_EQ(progress[i][2].toFloat(), expected[i][2].toFloat()) << i;
        EXPECT_FLOAT_EQ(progress[i][3].toFloat(), expected[i][3].toFloat()) << i;
    }
}

TEST_F(FakeEngineTest, EachFinishLineLandsInTheRunHistoryWithItsStage)
{
    // The line does not name its stage and holds duration_ms inside "result". The history entry
    // must have the stage added and duration_ms at its top level.
    useFakeEngine("exit 0",
                  "echo '{\"event\":\"finish\",\"code\":11000,\"result\":{\"function\":\"f\",\"duration_ms\":12}}'");
    AlgorithmClient client;
    EXPECT_EQ(runJob(client, {"at", "opt_at"}), 0);
    const QJsonArray history = QJsonDocument::fromJson(testing_support::readFile(workingDir() + "/run_history.json")).array();
    // Both stages write to one file, so the second entry has to be added behind the first instead
    // of replacing it.
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[0].toObject().value("stage").toString(), "at");
    EXPECT_EQ(history[1].toObject().value("stage").toString(), "opt_at");
    EXPECT_EQ(history[1].toObject().value("duration_ms").toInt(), 12);
}

// A job that cannot reach the engine still ends, so nobody waits for it for ever.
TEST_F(FakeEngineTest, AJobThatCannotReachTheEngineEndsAsFailed)
{
    // Serves two cases: as an engine that exists but has no execute permission, and as a plain
    // file in the middle of a path, under which no folder can be created.
    const QString notExecutable = scratch.path() + "/not-executable";
    testing_support::writeFile(notExecutable, "#!/bin/sh\nexit 0\n");
    // An empty `engine` stands for a working fake engine, so that the spec is the only thing wrong
    // in that case. An empty `log` asks only that something was logged.
    struct Case {
        const char* name;
        QString engine;
        QString spec;
        QString log;
    } cases[] = {
        {"no engine", scratch.path() + "/missing", specFor(workingDir()),
         "未找到 vorn-engine：请将引擎放到程序目录，或在配置中指定 engine/path"},
        {"engine cannot be started", notExecutable, specFor(workingDir()), ""},
        {"no working directory", QString(), "{\"images\":[]}", "任务规格缺少 working_dir"},
        {"spec that does not parse", QString(), "{not json", "任务规格缺少 working_dir"},
        {"task.json cannot be written", QString(), specFor(notExecutable + "/sub"),
         "无法写入任务规格文件：" + notExecutable + "/sub/task.json"},
    };
    for (const Case& c : cases) {
        if (c.engine.isEmpty())
            useFakeEngine("exit 0", "exit 0");
        else
            setEnginePath(c.engine);
        AlgorithmClient client;
        QSignalSpy logs(&client, &AlgorithmClient::messageLogged);
        QSignalSpy started(&client, &AlgorithmClient::started);
        QSignalSpy finished(&client, &AlgorithmClient::finished);
        client.startStages(c.spec, {"at"});
        ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 10000)) << c.name;
        // All these causes share one result code; only the log line tells them apart.
        EXPECT_EQ(finished.first().first().toInt(), AlgorithmClient::kEngineUnavailable) << c.name;
        EXPECT_FALSE(client.isBusy()) << c.name;
        if (!c.log.isEmpty()) {
            EXPECT_TRUE(logged(logs).contains(c.log)) << c.name << "\n" << logged(logs).join('\n').toStdString();
        } else {
            EXPECT_FALSE(logs.isEmpty()) << c.name;
        }
        // Leaves time for a second finished signal to arrive, since the job must report its end
        // exactly once.
        QTest::qWait(50);
        EXPECT_EQ(finished.size(), 1) << c.name;
    }
}

TEST_F(FakeEngineTest, AGluedFinishLineStillLandsInTheRunHistory)
{
    // printf turns "%%" into "%", so the client receives "50%", a carriage return and then the
    // event, all as one line.
    useFakeEngine("exit 0", "printf '50%%\\r'; echo '{\"code\":11000,\"event\":\"finish\",\"result\":{\"function\":\"f\"}}'");
    AlgorithmClient client;
    EXPECT_EQ(runJob(client, {"at", "opt_at"}), 0);
    const QJsonArray history = QJsonDocument::fromJson(testing_support::readFile(workingDir() + "/run_history.json")).array();
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[1].toObject().value("stage").toString(), "opt_at");
}

// Text the library wrote without a line end, ending in any character, stands in front of the
// stage's finish line: the line is still read, so the job ends with the line's code (the exit
// status keeps only its low 8 bits: 11000 gives 248, 11008 gives 0) and the history keeps the stage.
TEST_F(FakeEngineTest, AFinishLineGluedBehindAnyTextIsRead)
{
    // Colons, commas and open brackets are what stands before a nested value in JSON, and the
    // repeated keys look like objects that never close. None of them may make the finish object
    // pass for a part of the text before it.
    const QByteArray prefixes[] = {
        "cuda init:", "devices 2,", "list [", "config {", QByteArray(20, '{'), QByteArray("{\"code\":").repeated(20),
        QByteArray("{\"event\":{").repeated(20), "x{\"code\":{",
    };
    for (const QByteArray& prefix : prefixes) {
        // 11000 must become the job's 0 although its exit status is 248. 11008 must stay a failure
        // although its exit status is 0.
        for (const int code : {11000, 11008}) {
            const QString name = QString::fromUtf8(prefix) + " / " + QString::number(code);
            // The history grows with each run, so removing it makes one entry mean the entry of
            // this run.
            QFile::remove(workingDir() + "/run_history.json");
            // "result" holds a "code" of its own but no "event", so the outer object is the one
            // that has to be picked.
            const QByteArray finish = "{\"code\":" + QByteArray::number(code) +
                                      ",\"event\":\"finish\",\"name\":\"n\",\"result\":{\"code\":" +
                                      QByteArray::number(code) + ",\"function\":\"f\"}}";
            // printf gets the prefix as an argument for "%s", so it is written as it stands and
            // without a line end. The mask gives the exit status the system would keep.
            useFakeEngine("exit 0", "printf '%s' '" + prefix + "'; echo '" + finish + "'; exit " +
                                        QByteArray::number(code & 0xff));
            AlgorithmClient client;
            EXPECT_EQ(runJob(client, {"at"}), code == 11000 ? 0 : code) << name.toStdString();
            const QJsonArray history =
                QJsonDocument::fromJson(testing_support::readFile(workingDir() + "/run_history.json")).array();
            ASSERT_EQ(history.size(), 1) << name.toStdString();
            EXPECT_EQ(history[0].toObject().value("stage").toString(), "at") << name.toStdString();
            EXPECT_EQ(history[0].toObject().value("code").toInt(), code) << name.toStdString();
        }
    }
}

// An endless line is cut to its last part: memory stays bounded, the event behind the text is
// still read, and the cut is logged once.
TEST_F(FakeEngineTest, AnEndlessLineIsCutAndTheEventBehindItRead)
{
    // The two lines hold 5,000,000 and 3,000,000 filler bytes, both above 1 MiB (1,048,576), so
    // both are cut. The finish event sits at the end of the first, the part that is kept. The
    // script exits with 0, so 11008 can only come from that event.
    useFakeEngine("exit 0",
                  "head -c 5000000 /dev/zero | tr '\\0' x; echo '{\"code\":11008,\"event\":\"finish\",\"name\":\"n\"}';"
                  " head -c 3000000 /dev/zero | tr '\\0' y; echo; exit 0");
    AlgorithmClient client;
    QSignalSpy logs(&client, &AlgorithmClient::messageLogged);
    EXPECT_EQ(runJob(client, {"at"}), 11008);
    // Two lines were cut, yet the notice may appear only once in this job.
    EXPECT_EQ(logged(logs).count("引擎输出的一行超过 1 MiB，已截去前面的部分"), 1) << logged(logs).join('\n').toStdString();
}

// Two runs on one working directory would write the same products and history at once.
TEST_F(FakeEngineTest, ASecondRunOnTheSameWorkingDirectoryIsRefused)
{
    // The first run's stage waits for "stop", so it holds the folder as long as the test needs.
    useFakeEngine("exit 0", "read line; echo '{\"event\":\"finish\",\"code\":11001}'; exit 249");
    AlgorithmClient first;
    QSignalSpy firstPacked(&first, &AlgorithmClient::packFinished);
    QSignalSpy firstFinished(&first, &AlgorithmClient::finished);
    first.startStages(specFor(workingDir()), {"at"});
    // Packing must be over and the first stage current before the second client starts, so that
    // the folder is certainly in use.
    ASSERT_TRUE(waitUntil([&] { return !firstPacked.isEmpty() && first.stageIndex() == 0; }, 20000));

    AlgorithmClient second;
    QSignalSpy logs(&second, &AlgorithmClient::messageLogged);
    QSignalSpy secondFinished(&second, &AlgorithmClient::finished);
    QSignalSpy secondStarted(&second, &AlgorithmClient::started);
    second.startStages(specFor(workingDir()), {"at"});
    ASSERT_TRUE(waitUntil([&] { return !secondFinished.isEmpty(); }, 20000));
    EXPECT_EQ(secondFinished.first().first().toInt(), AlgorithmClient::kEngineUnavailable);
    // The refusal comes before the job counts as started, yet finished is still emitted, so a
    // caller waiting for the end is not left hanging.
    EXPECT_TRUE(secondStarted.isEmpty());
    // Both clients live in this test program, so the process named as the holder is the program
    // itself.
    const QString refusal = QStringLiteral("该工作目录正由另一个运行使用（进程 %1）：%2；请等它结束后再运行")
                                .arg(QCoreApplication::applicationPid())
                                .arg(workingDir());
    EXPECT_TRUE(logged(logs).contains(refusal)) << logged(logs).join('\n').toStdString();
    // The one pack call belongs to the first client: the refused job never called the engine.
    EXPECT_EQ(readLines(callLog()).filter(QRegularExpression("^pack ")).size(), 1);
    EXPECT_TRUE(first.isBusy());

    // Once the first run has ended, the folder is free again.
    first.stop();
    ASSERT_TRUE(waitUntil([&] { return !firstFinished.isEmpty(); }, 20000));
    // The earlier script would wait for input again, so the engine is replaced by one that ends by
    // itself. The client that was refused is used again, which shows that a refusal leaves it able
    // to work.
    useFakeEngine("exit 0", "echo '{\"event\":\"finish\",\"code\":11000}'");
    EXPECT_EQ(runJob(second, {"at"}), 0);
}

TEST_F(FakeEngineTest, ASecondStartWhileBusyLeavesTheRunningJobAlone)
{
    // The sleep keeps the job running while the second start is made.
    useFakeEngine("exit 0", "sleep 1; echo '{\"event\":\"finish\",\"code\":11000}'");
    AlgorithmClient client;
    QSignalSpy logs(&client, &AlgorithmClient::messageLogged);
    QSignalSpy finished(&client, &AlgorithmClient::finished);
    client.startStages(specFor(workingDir()), {"at"});
    client.startStages(specFor(workingDir()), {"r3d"});
    // Checked straight after the call, without running the event loop, so the refusal has to be
    // logged before startStages returns.
    EXPECT_TRUE(logged(logs).contains("已有任务正在运行，请先停止"));
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 20000));
    EXPECT_EQ(finished.first().first().toInt(), 0);
    QTest::qWait(50);
    // The refused start must not emit finished, because a listener would take it for the end of
    // the running job.
    EXPECT_EQ(finished.size(), 1);
    // One pack and one run call, both from the first start.
    EXPECT_EQ(readLines(callLog()).size(), 2);
}

TEST(AlgorithmClientIdle, NothingToDoWhileIdle)
{
    AlgorithmClient client;
    QSignalSpy logs(&client, &AlgorithmClient::messageLogged);
    QSignalSpy finished(&client, &AlgorithmClient::finished);
    // With no engine process there is nothing to pause or resume, and the return value says so.
    EXPECT_FALSE(client.pauseEngine());
    EXPECT_FALSE(client.resumeEngine());
    client.stop();
    // A stop on an idle client leaves no request behind.
    EXPECT_FALSE(client.stopRequested());
    EXPECT_TRUE(logs.isEmpty());
    // An empty stage list and the export each log one line and start no job. Unlike a job that
    // cannot reach the engine, they emit no finished signal, so a caller must not wait for one.
    client.startStages("{}", {});
    client.startExportXml("{}");
    EXPECT_EQ(logged(logs), (QStringList{"没有需要执行的阶段", "成果导出待接入（引擎 export_xml 任务）"}));
    EXPECT_TRUE(finished.isEmpty());
}

TEST(LocateEngine, SettingFirstThenBesideTheProgram)
{
    QTemporaryDir dir;
    const QString engine = writeScript(dir.path() + "/vorn-engine", "exit 0\n");
    setEnginePath(engine);
    EXPECT_EQ(locateEngine(), engine);
    // The configured file does not exist, so the search goes on beside the program and ends with
    // an empty path.
    setEnginePath(dir.path() + "/gone");
    // The test program lies in a folder without an engine beside it.
    EXPECT_EQ(locateEngine(), QString());
    setEnginePath(dir.path());  // a folder is not an engine
    EXPECT_EQ(locateEngine(), QString());
}

} // namespace
