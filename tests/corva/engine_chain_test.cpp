// The whole chain through the real engine shell with this library: pack the sample flight,
// run "at", "opt_at" and "r3d" from the stage files it wrote, and stop or crash a run.
#include "corva_test_support.h"

#include <task_text_codec.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <QProcessEnvironment>
#include <QTemporaryDir>

using corva_test::specFor;
using nlohmann::json;

namespace {

// What one engine process left behind. An engine that does not start leaves the defaults: exit
// code -1, not crashed and no events.
struct EngineRun {
    int exitCode = -1;
    bool crashed = false;
    std::vector<json> events;
    bool has(const std::string& event) const
    {
        return std::any_of(events.begin(), events.end(), [&](const json& e) { return e.value("event", "") == event; });
    }
    json first(const std::string& event) const
    {
        for (const json& e : events)
            if (e.value("event", "") == event)
                return e;
        // The result is null JSON when no such event came. Calling value() on null throws, so a
        // test that reads a field of a missing event fails there.
        return json();
    }
    bool message(const std::string& prefix) const
    {
        // rfind with start 0 can match only at the beginning, so the text after the prefix may
        // vary.
        return std::any_of(events.begin(), events.end(), [&](const json& e) {
            return e.value("event", "") == "message" && e.value("text", "").rfind(prefix, 0) == 0;
        });
    }
};

// Runs the engine with its standard input held open; `onLine` may answer an event line.
EngineRun runEngine(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                    const std::function<void(QProcess&, const json&)>& onLine = {})
{
    EngineRun r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(testing_support::enginePath(), args);
    if (!p.waitForStarted(10000))
        return r;
    // Output arrives in arbitrary pieces; an unfinished line waits here until its LF comes.
    QByteArray pending;
    auto drain = [&] {
        pending += p.readAllStandardOutput();
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl).trimmed();
            pending.remove(0, nl + 1);
            // With exceptions off, a line that is not JSON gives a discarded value, which is no
            // object and is skipped.
            const json e = json::parse(line.toStdString(), nullptr, false);
            if (!e.is_object())
                continue;
            r.events.push_back(e);
            if (onLine)
                onLine(p, e);
        }
    };
    // Waiting in 20 ms slices lets events reach onLine while the engine is still running, so a
    // stop can be sent in mid-run.
    while (!p.waitForFinished(20))
        drain();
    // Picks up output that arrived between the last poll and the exit.
    drain();
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    return r;
}

// Gives each test a fresh working folder holding only a scrambled task.json for all stages; a test
// must run pack itself before it can run a stage.
class EngineChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        images = corva_test::sharedSampleFlight();
        // The GNSS summary and image_meta_data checks below expect the same 30. A failed assertion
        // here also keeps the test body from running.
        ASSERT_EQ(images.size(), 30u);
        wd = (work.path() + "/internal").toStdString();
        const json spec = specFor(wd, images, "all");
        const std::string scrambled = TaskTextCodec::encode(spec.dump(2));
        ASSERT_TRUE(testing_support::writeFile(file("task.json"), QByteArray::fromStdString(scrambled)));
    }
    QString file(const QString& rel) const { return QString::fromStdString(wd) + "/" + rel; }
    json stageFile(const char* name) const
    {
        const QByteArray bytes = testing_support::readFile(file(name));
        // Unparsable content gives a discarded value instead of an exception, so callers check
        // is_object() before reading fields.
        return json::parse(TaskTextCodec::decodeIfScrambled(bytes.toStdString()), nullptr, false);
    }

    QTemporaryDir work;
    std::string wd;
    std::vector<std::string> images;
};

TEST_F(EngineChain, PackThenRunEveryStageLeavesEveryProduct)
{
    const EngineRun pack = runEngine({"pack", file("task.json")});
    ASSERT_EQ(pack.exitCode, 0);
    int packed = 0;
    // The comparison adds 1 for each "packed" event, one per stage file.
    for (const json& e : pack.events)
        packed += e.value("event", "") == "packed";
    EXPECT_EQ(packed, 3);
    EXPECT_TRUE(pack.message("Camera Tessaly TS-20 (TS-20, 1368x912): initial focal 912.0 px, source: sensor database"));
    EXPECT_TRUE(pack.message("GNSS: fixed 30 / float 0 / single 0 / no-RTK 0 (no position 0)"));

    const json at = stageFile("reconstruction01.json");
    ASSERT_TRUE(at.is_object());
    EXPECT_EQ(at["image_meta_data"].size(), 30u);

    // The stages run in this order in one working folder, and the products are checked only after
    // the last.
    for (const char* stage : {"reconstruction01.json", "reconstruction02.json", "reconstruction03.json"}) {
        const EngineRun run = runEngine({"run", file(stage), "--stop-on-eof"});
        EXPECT_EQ(run.exitCode, 0) << stage;
        const json finish = run.first("finish");
        EXPECT_EQ(finish.value("code", 0), 11000) << stage;
        EXPECT_TRUE(finish.contains("result")) << stage;
        EXPECT_EQ(run.first("start").value("corva_commit", ""), "5b1966a");
        EXPECT_TRUE(run.has("progress")) << stage;
    }
    for (const char* rel : {"kvat01.bin", "kvat02.bin", "gcpreport.json", "log.txt", "output/images/dom.tif",
                            "output/model/b3dm/tileset.json", "output/pointcloud/pnts/tileset.json",
                            "output/images/domtile/2d_tile.json", "output/images/dsmtile/2d_tile.json"})
        EXPECT_TRUE(QFile::exists(file(rel))) << rel;
}

TEST_F(EngineChain, StopLineEndsARunPromptly)
{
    ASSERT_EQ(runEngine({"pack", file("task.json")}).exitCode, 0);
    auto env = QProcessEnvironment::systemEnvironment();
    // The run is made long enough that an end within five seconds can only come from the stop
    // line.
    env.insert("CORVA_RUN_MS", "30000");
    QElapsedTimer sinceStop;
    const EngineRun run = runEngine({"run", file("reconstruction01.json"), "--stop-on-eof"}, env, [&](QProcess& p, const json& e) {
        // The timer is invalid until started, so the stop goes out once, at the first progress
        // event, when the run is surely under way.
        if (e.value("event", "") == "progress" && !sinceStop.isValid()) {
            p.write("stop\n");
            sinceStop.start();
        }
    });
    ASSERT_TRUE(sinceStop.isValid());
    EXPECT_LT(sinceStop.elapsed(), 5000); // far below the 30 s run, process start-up and exit included
    // A stopped run still sends its finish event, but with 11001 where a completed one gives
    // 11000, and without the kvat01.bin a completed run leaves.
    EXPECT_EQ(run.first("finish").value("code", 0), 11001);
    EXPECT_TRUE(run.has("stopping"));
    EXPECT_FALSE(QFile::exists(file("kvat01.bin")));
}

TEST_F(EngineChain, CrashHookCrashesTheEngineInsideTheRun)
{
    ASSERT_EQ(runEngine({"pack", file("task.json")}).exitCode, 0);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("CORVA_CRASH_STAGE", "at");
    const EngineRun run = runEngine({"run", file("reconstruction01.json"), "--stop-on-eof"}, env);
    // Either sign is accepted: death by a signal, or an exit with a nonzero code after the fault
    // was handled.
    EXPECT_TRUE(run.crashed || run.exitCode != 0);
    EXPECT_TRUE(run.has("start"));
    EXPECT_FALSE(run.has("finish"));

    // The dump lands in the task's working folder and holds every thread of the engine, the
    // standard-input watcher beside the one that faulted.
    ASSERT_TRUE(run.has("crash_info"));
    EXPECT_EQ(run.first("crash_info").value("exception_code", ""), "0xC0000005");
    ASSERT_TRUE(run.has("crash_dump"));
    const QString dump = QString::fromStdString(run.first("crash_dump").value("path", ""));
    EXPECT_EQ(QFileInfo(dump).absolutePath(), QFileInfo(QString::fromStdString(wd)).absoluteFilePath());
    const QByteArray bytes = testing_support::readFile(dump);
    // A minidump begins with a 32-byte header, which the reads below rely on.
    ASSERT_GE(bytes.size(), 32);
    auto u32 = [&](qsizetype at) {
        // Reads past the end give 0, so a bad offset leads to a failed expectation and not to an
        // access outside the buffer.
        return at + 4 <= bytes.size() ? qFromLittleEndian<quint32>(bytes.constData() + at) : 0u;
    };
    EXPECT_EQ(u32(0), 0x504D444Du);
    quint32 threads = 0;
    // The header holds the stream count at byte 8 and the directory's offset at 12. Directory
    // entries are 12 bytes: type, size, offset. Entry 2 thus starts 24 bytes in, and its data
    // offset is at 32. Type 3 is the thread list, whose data opens with the thread count.
    for (quint32 i = 0; i < u32(8); ++i)
        if (u32(u32(12) + 12 * i) == 3)
            threads = u32(u32(u32(12) + 12 * i + 8));
    EXPECT_GE(threads, 2u);
}

TEST_F(EngineChain, PackFailureOfALaterStageKeepsTheEarlierFiles)
{
    auto env = QProcessEnvironment::systemEnvironment();
    // The value names the stage that fails and the code it fails with, which comes back in the
    // error event. Stage files are written one by one, so the second is already on disk when "r3d"
    // fails.
    env.insert("CORVA_PACK_FAIL", "r3d:11044");
    const EngineRun pack = runEngine({"pack", file("task.json")}, env);
    EXPECT_NE(pack.exitCode, 0);
    EXPECT_EQ(pack.first("error").value("code", 0), 11044);
    EXPECT_TRUE(QFile::exists(file("reconstruction02.json")));
    EXPECT_FALSE(QFile::exists(file("reconstruction03.json")));
}

} // namespace
