// "run": the event lines of one stage, the stop watcher on standard input and the end of the
// program, through the real program with the stand-in library.
#include "engine/engine_process.h"
#include "engine/survey_photos.h"

#include <task_text_codec.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <sys/stat.h>

#include <cmath>

namespace {

using engine_testing::EngineOptions;
using engine_testing::EngineResult;
using engine_testing::keepInputOpen;
using engine_testing::osStatus;
using engine_testing::withEnv;
using engine_testing::runEngine;
using nlohmann::json;

std::string str(const QString& s)
{
    return s.toStdString();
}

// A run's lines: "start" first, "finish" last, and every line an event.
void expectRunShape(const EngineResult& r)
{
    EXPECT_FALSE(r.crashed) << r.err.toStdString();
    // A failed ASSERT leaves this helper alone, not the calling test; it guards front() and back()
    // below.
    ASSERT_GE(r.events.size(), 2u) << r.out.toStdString();
    EXPECT_EQ(r.lines.size(), r.events.size()) << r.out.toStdString();
    EXPECT_TRUE(r.endsWithLineFeed);
    EXPECT_EQ(r.events.front().at("event"), "start");
    EXPECT_EQ(r.events.back().at("event"), "finish") << r.out.toStdString();
    EXPECT_EQ(r.eventsNamed("start").size(), 1u);
    EXPECT_EQ(r.eventsNamed("finish").size(), 1u);
}

// Writes "stop" lines once the run has started.
EngineOptions stopOnceStarted(QByteArray stopLines, QStringList env = {"CORVA_RUN_MS=30000"})
{
    // Input is left open so that its end cannot be what stops the run.
    EngineOptions o;
    o.env = std::move(env);
    o.closeInput = false;
    auto sent = std::make_shared<bool>(false);
    // The flag is shared because this callback cannot change its own captures; it makes the lines
    // go out once, however often output arrives. Waiting for "start" means the run has begun when
    // the stop comes.
    o.onOutput = [stopLines, sent](QProcess& p, const QByteArray& out) {
        if (!*sent && out.contains("\"event\":\"start\"")) {
            p.write(stopLines);
            *sent = true;
        }
    };
    return o;
}

// Each test packs a fresh task with the real "pack" command, so a packing fault shows up in SetUp,
// where a fatal failure skips the test body.
class RunCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        const QStringList photos = engine_testing::writeSurveyPhotos(dir_.path() + "/photos");
        ASSERT_FALSE(photos.isEmpty());
        workingDir_ = dir_.path() + "/work";
        json images = json::array();
        for (const QString& p : photos)
            images.push_back(str(p));
        const QString spec = dir_.path() + "/task.json";
        ASSERT_TRUE(testing_support::writeFile(
            spec, QByteArray::fromStdString(json{{"working_dir", str(workingDir_)}, {"images", images}, {"task", "at"}}.dump())));
        const auto packed = runEngine({"pack", spec});
        ASSERT_EQ(packed.exitCode, 0) << packed.out.toStdString();
        // "pack" leaves the scrambled task under this name in the working directory. Decoding it
        // gives the text that tests write out again as a plain or altered task.
        taskFile_ = workingDir_ + "/reconstruction01.json";
        plainTask_ = TaskTextCodec::decode(testing_support::readFile(taskFile_).toStdString());
    }

    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value; after
    // a failed write the path is still returned.
    QString writeTask(const std::string& bytes, const QString& name)
    {
        const QString path = dir_.path() + "/" + name;
        EXPECT_TRUE(testing_support::writeFile(path, QByteArray::fromStdString(bytes)));
        return path;
    }

    // Owns the photographs, the working directory and the written tasks, which are removed with
    // the fixture.
    QTemporaryDir dir_;
    QString workingDir_;
    QString taskFile_;
    std::string plainTask_;
};

TEST_F(RunCommand, StartThenLibraryLinesThenFinishWithTheResult)
{
    // The option is on but input stays open, so no end of input occurs and the run must finish by
    // itself, with 11000 and exit status 0.
    const auto r = runEngine({"run", taskFile_, "--stop-on-eof"}, keepInputOpen());
    expectRunShape(r);
    EXPECT_EQ(r.exitCode, 0);
    const json& start = r.events.front();
    EXPECT_EQ(start.at("function"), "at");
    EXPECT_EQ(start.at("engine_version"), "1.0.0");
    EXPECT_EQ(start.at("engine_commit"), "5b1966a");
    EXPECT_TRUE(start.at("api_version").is_number_integer());
    EXPECT_TRUE(start.at("corva_commit").is_string());
    EXPECT_GT(start.at("pid").get<int>(), 0);
    const json& finish = r.events.back();
    EXPECT_EQ(finish.at("code"), 11000);
    EXPECT_EQ(finish.at("name"), "ok");
    ASSERT_TRUE(finish.contains("result"));
    EXPECT_TRUE(finish.at("result").is_object());
    EXPECT_FALSE(r.eventsNamed("message").empty());
    EXPECT_FALSE(r.eventsNamed("block").empty());
    ASSERT_EQ(r.eventsNamed("task_finish").size(), 1u);
    EXPECT_EQ(r.eventsNamed("task_finish")[0], (json{{"event", "task_finish"}, {"code", 11000}, {"name", "ok"}}));
    EXPECT_TRUE(r.eventsNamed("stopping").empty());
}

TEST_F(RunCommand, ProgressLinesNeverRepeatAStepAndThousandth)
{
    const auto r = runEngine({"run", taskFile_}, withEnv({"CORVA_RUN_MS=300"}));
    expectRunShape(r);
    const auto progress = r.eventsNamed("progress");
    ASSERT_GT(progress.size(), 3u);
    for (std::size_t i = 0; i < progress.size(); ++i) {
        const json& p = progress[i];
        EXPECT_EQ(p.size(), 4u);
        ASSERT_TRUE(p.at("total").is_number() && p.at("current").is_number());
        if (i == 0)
            continue;
        const json& q = progress[i - 1];
        // Multiplied and truncated in float, as the progressMilli cases expect; a product in
        // double could fall on the other side of a thousandth. Only neighbours are compared,
        // because progress that goes back is a new line.
        const int milli = static_cast<int>(static_cast<float>(p.at("total").get<double>()) * 1000.0f);
        const int lastMilli = static_cast<int>(static_cast<float>(q.at("total").get<double>()) * 1000.0f);
        EXPECT_FALSE(p.at("step") == q.at("step") && milli == lastMilli) << p.dump();
    }
}

TEST_F(RunCommand, ScrambledTaskRunsLikeItsPlainTwin)
{
    const auto scrambled = runEngine({"run", taskFile_});
    const auto plain = runEngine({"run", writeTask(plainTask_, "plain.json")});
    expectRunShape(scrambled);
    expectRunShape(plain);
    EXPECT_EQ(scrambled.eventNames(), plain.eventNames());
    // The function is compared too, since the program has to read it out of the scrambled text for
    // the "start" line.
    EXPECT_EQ(scrambled.events.front().at("function"), plain.events.front().at("function"));
    EXPECT_EQ(scrambled.events.back().at("code"), 11000);
    EXPECT_EQ(plain.events.back().at("code"), 11000);
}

TEST_F(RunCommand, PlainTaskWithAByteOrderMarkReachesTheLibraryWithIt)
{
    // The three bytes are the UTF-8 byte order mark. "function" must still be found behind them
    // and the run must succeed.
    const auto r = runEngine({"run", writeTask("\xEF\xBB\xBF" + plainTask_, "bom.json")});
    expectRunShape(r);
    EXPECT_EQ(r.events.front().at("function"), "at");
    EXPECT_EQ(r.exitCode, 0);
}

struct FunctionCase {
    const char* name;
    std::string text;
};

void PrintTo(const FunctionCase& c, std::ostream* os)
{
    *os << c.name;
}

// Uses WithParamInterface because RunCommand already derives from Test; TestWithParam would bring
// in a second Test base.
class TaskWithoutFunction : public RunCommand, public ::testing::WithParamInterface<FunctionCase> {};

// A text without a usable function is not refused beforehand: the run still has its "start" line
// and a "finish" line, whose code is left open here.
TEST_P(TaskWithoutFunction, StartsWithAQuestionMarkAndStillRuns)
{
    const auto r = runEngine({"run", writeTask(GetParam().text, "odd.json")});
    expectRunShape(r);
    EXPECT_EQ(r.events.front().at("function"), "?");
    // The library judges the text itself; its code is the exit status.
    const int code = r.events.back().at("code");
    EXPECT_EQ(r.exitCode, osStatus(code));
}

INSTANTIATE_TEST_SUITE_P(Table, TaskWithoutFunction,
                         ::testing::Values(FunctionCase{"NoFunctionKey", R"({"task":"at"})"},
                                           FunctionCase{"FunctionNotAString", R"({"function":3,"task":"at"})"},
                                           FunctionCase{"NotJson", "{ nope"}, FunctionCase{"NotAnObject", "[1]"}),
                         [](const ::testing::TestParamInfo<FunctionCase>& info) { return std::string(info.param.name); });

TEST(RunTaskFile, ThatDoesNotOpenIsOneErrorLineAnd11036)
{
    QTemporaryDir dir;
    // The second path is the directory itself, which exists but is not a file. Nothing runs, so
    // the error stands without "start" or "finish". An exit status keeps eight bits, so the code
    // is compared through osStatus.
    for (const QString& path : {dir.path() + "/missing.json", dir.path()}) {
        const auto r = runEngine({"run", path, "--stop-on-eof"});
        EXPECT_EQ(r.exitCode, osStatus(11036));
        ASSERT_EQ(r.lines.size(), 1u) << r.out.toStdString();
        EXPECT_EQ(r.events.at(0), (json{{"event", "error"}, {"text", "cannot open task file: " + str(path)}}));
    }
}

TEST_F(RunCommand, StopOnStandardInputIsStoppingThenFinishWith11001)
{
    const auto r = runEngine({"run", taskFile_}, stopOnceStarted("stop\n"));
    expectRunShape(r);
    const auto stopping = r.eventsNamed("stopping");
    ASSERT_EQ(stopping.size(), 1u);
    EXPECT_EQ(stopping[0], (json{{"event", "stopping"}}));
    const auto names = r.eventNames();
    // "stopping" has to come before the last line, which is "finish"; its exact place among the
    // library's lines is left open.
    EXPECT_LT(std::find(names.begin(), names.end(), "stopping") - names.begin(),
              static_cast<std::ptrdiff_t>(names.size() - 1));
    EXPECT_EQ(r.events.back().at("code"), 11001);
    EXPECT_EQ(r.exitCode, osStatus(11001));
}

// The carriage return is not part of the line, and a second stop is reported although the run is
// already stopping. There is still one "finish".
TEST_F(RunCommand, EachStopLineIsReportedAndCrLfCounts)
{
    const auto r = runEngine({"run", taskFile_}, stopOnceStarted("stop\r\nstop\n"));
    expectRunShape(r);
    EXPECT_EQ(r.eventsNamed("stopping").size(), 2u) << r.out.toStdString();
    EXPECT_EQ(r.events.back().at("code"), 11001);
}

TEST_F(RunCommand, OtherLinesAndEndOfInputWithoutTheOptionChangeNothing)
{
    EngineOptions o;
    o.env = {"CORVA_RUN_MS=200"};
    // None of these lines is exactly "stop": upper case, a space on either side, more letters or
    // words, and empty lines do not match. The option is case-sensitive as well, so the closed
    // input has no effect.
    o.input = "STOP\n stop\nstop \nstopp\n\n\r\nstop now\n";
    o.closeInput = true;
    const auto r = runEngine({"run", taskFile_, "--STOP-ON-EOF"}, o);
    expectRunShape(r);
    EXPECT_TRUE(r.eventsNamed("stopping").empty()) << r.out.toStdString();
    EXPECT_EQ(r.events.back().at("code"), 11000);
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(RunCommand, EndOfInputWithTheOptionStopsWithItsReason)
{
    // The second list puts another argument before the option, which must still be found. The
    // reason tells this stop from a "stop" line, whose event carries none.
    for (const QStringList& args : {QStringList{"run", taskFile_, "--stop-on-eof"},
                                    QStringList{"run", taskFile_, "other", "--stop-on-eof"}}) {
        const auto r = runEngine(args, withEnv({"CORVA_RUN_MS=30000"}));
        expectRunShape(r);
        const auto stopping = r.eventsNamed("stopping");
        ASSERT_EQ(stopping.size(), 1u) << r.out.toStdString();
        EXPECT_EQ(stopping[0], (json{{"event", "stopping"}, {"reason", "stdin_eof"}}));
        EXPECT_EQ(r.events.back().at("code"), 11001);
    }
}

// The argument after "run" is the task path whatever it looks like, so the option is not
// recognized there. No packed task is needed, hence no fixture.
TEST(RunOptions, StopOnEofRightAfterRunIsTakenAsTheTaskPath)
{
    const auto r = runEngine({"run", "--stop-on-eof"});
    EXPECT_EQ(r.exitCode, osStatus(11036));
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].at("text"), "cannot open task file: --stop-on-eof");
}

TEST_F(RunCommand, LibraryFailureIsTheFinishCodeAndTheExitStatus)
{
    // The value names the stage and the code it is to fail with, here "at" and 11042.
    const auto r = runEngine({"run", taskFile_}, withEnv({"CORVA_FAIL_STAGE=at:11042"}));
    expectRunShape(r);
    EXPECT_EQ(r.events.back().at("code"), 11042);
    EXPECT_EQ(r.exitCode, osStatus(11042));
    bool injected = false;
    for (const auto& m : r.eventsNamed("message"))
        injected = injected || m.at("text") == "injected failure";
    EXPECT_TRUE(injected);
}

TEST_F(RunCommand, FailureWhoseLowBitsAreZeroNeverExitsWithZero)
{
    // 11008 is 43 times 256 and 11264 is 44 times 256. Their low eight bits are zero, which a
    // parent process would read as success, so 255 must come out instead.
    for (int code : {11008, 11264}) {
        const auto r = runEngine({"run", taskFile_}, withEnv({QString("CORVA_FAIL_STAGE=at:%1").arg(code)}));
        expectRunShape(r);
        EXPECT_EQ(r.events.back().at("code"), code);
        EXPECT_EQ(r.exitCode, 255) << code;
    }
}

class TerminationSignal : public RunCommand, public ::testing::WithParamInterface<int> {};

TEST_P(TerminationSignal, ActsAsStopAndStillEndsWithTheFinishLine)
{
    // Input stays open, so even with the option on, the "stopping" line must come from the signal;
    // the comparison below, without a reason, confirms it.
    EngineOptions o = keepInputOpen({"CORVA_RUN_MS=30000"});
    auto sent = std::make_shared<bool>(false);
    const int sig = GetParam();
    o.onOutput = [sent, sig](QProcess& p, const QByteArray& out) {
        if (!*sent && out.contains("\"event\":\"start\"")) {
            ::kill(static_cast<pid_t>(p.processId()), sig);
            *sent = true;
        }
    };
    const auto r = runEngine({"run", taskFile_, "--stop-on-eof"}, o);
    expectRunShape(r);
    ASSERT_EQ(r.eventsNamed("stopping").size(), 1u) << r.out.toStdString();
    EXPECT_EQ(r.eventsNamed("stopping")[0], (json{{"event", "stopping"}}));
    EXPECT_EQ(r.events.back().at("code"), 11001);
    EXPECT_EQ(r.exitCode, osStatus(11001));
}

// sigabbrev_np, a GNU extension, gives "TERM", "INT" and "HUP", which are valid in test names.
INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The hook completes the CORVA_CRASH_STAGE value after "at:", and the code is the text expected in
// "crash_info".
struct LibraryThreadCrash {
    const char* hook;
    const char* exceptionCode;
};

void PrintTo(const LibraryThreadCrash& c, std::ostream* os)
{
    *os << c.hook;
}

class CrashOnALibraryThread : public RunCommand, public ::testing::WithParamInterface<LibraryThreadCrash> {};

TEST_P(CrashOnALibraryThread, LeavesTheCrashLinesAndTheDump)
{
    // expectRunShape cannot be used here, since it requires a process that did not crash.
    const auto r = runEngine({"run", taskFile_}, withEnv({QString("CORVA_CRASH_STAGE=at:") + GetParam().hook}));
    EXPECT_TRUE(r.crashed) << r.out.toStdString();
    const auto info = r.eventsNamed("crash_info");
    const auto dump = r.eventsNamed("crash_dump");
    ASSERT_EQ(info.size(), 1u) << r.out.toStdString() << r.err.toStdString();
    ASSERT_EQ(dump.size(), 1u) << r.out.toStdString();
    EXPECT_EQ(info[0].at("exception_code"), GetParam().exceptionCode);
    EXPECT_EQ(info[0].at("dump_ok"), 1);
    const QString path = QString::fromStdString(dump[0].at("path").get<std::string>());
    EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    // The text file shares the dump's name: the last four characters, the extension, are swapped
    // for ".txt".
    EXPECT_TRUE(QFileInfo::exists(path.left(path.size() - 4) + ".txt"));
}

// The codes are the Windows status values for an access violation and a stack overflow. The hyphen
// in "thread-stack" is not allowed in a test name, so the lambda supplies other names.
INSTANTIATE_TEST_SUITE_P(Faults, CrashOnALibraryThread,
                         ::testing::Values(LibraryThreadCrash{"thread", "0xC0000005"},
                                           LibraryThreadCrash{"thread-stack", "0xC00000FD"}),
                         [](const auto& info) { return std::string(info.param.hook) == "thread" ? "NullPointer" : "StackOverflow"; });

TEST(RunTaskFile, FifoOrDeviceIsRefusedAtOnce)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("task.json");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero has no end,
    // so simply reading either path would hang. The shorter timeout bounds such a hang.
    for (const QString& path : {fifo, QString("/dev/zero")}) {
        EngineOptions o = keepInputOpen();
        o.timeoutMs = 20000;
        const auto r = runEngine({"run", path, "--stop-on-eof"}, o);
        EXPECT_EQ(r.exitCode, osStatus(11036)) << path.toStdString();
        ASSERT_EQ(r.events.size(), 1u) << r.out.toStdString();
        EXPECT_EQ(r.events.at(0), (json{{"event", "error"}, {"text", "cannot open task file: " + str(path)}}));
    }
}

TEST(RunTaskFile, AboveTheSizeCapIsAClearError)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.json");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 257 MiB is 269484032 bytes, one MiB above the cap.
    ASSERT_TRUE(f.resize(qint64(257) << 20)); // sparse: no disk is used
    f.close();
    const auto r = runEngine({"run", path, "--stop-on-eof"});
    EXPECT_EQ(r.exitCode, osStatus(11036));
    ASSERT_EQ(r.events.size(), 1u) << r.out.toStdString();
    EXPECT_EQ(r.events.at(0).at("text"), "task file too large: " + str(path) + " (more than 256 MiB)");
}

TEST_F(RunCommand, EndsCleanlyWhileStopLinesKeepArriving)
{
    // Standard input stays open and busy until the program has gone: the watcher is still
    // reading when main returns, and no "stopping" may follow "finish".
    for (int round = 0; round < 8; ++round) {
        EngineOptions o;
        // The rounds use 0, 20 and so on up to 140, which moves the end of the run against the
        // arriving stop lines.
        o.env = {QString("CORVA_RUN_MS=%1").arg(20 * round)};
        o.closeInput = false;
        // Each piece of output brings another "stop", and the "stopping" it causes is output
        // again, so input keeps flowing. "noise" adds lines that must be ignored.
        o.onOutput = [](QProcess& p, const QByteArray&) { p.write("stop\nnoise\n"); };
        o.input = "stop\n";
        const auto r = runEngine({"run", taskFile_, "--stop-on-eof"}, o);
        expectRunShape(r);
        // A round may end by itself or by a stop, so the exit status is checked against the run's
        // own finish code.
        EXPECT_EQ(r.exitCode, osStatus(r.events.back().at("code").get<int>()));
    }
    // Input that stays open and silent: the blocked reader does not hold the program up.
    const auto quiet = runEngine({"run", taskFile_, "--stop-on-eof"}, keepInputOpen());
    expectRunShape(quiet);
    EXPECT_EQ(quiet.exitCode, 0);
}

} // namespace
