// The engine's crash handler, exercised through the real program: "crash-test" faults on
// purpose, and the lines, the report and the minidump it leaves are checked, the dump by lldb.
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <csignal>

namespace {

// Starts the engine as a child process, so its fault cannot take the test program down, and
// gathers what it leaves. runCrashTest returns the exit state, the process id and the output lines
// as JSON; the crash details are expected in the first line and the dump's path in the second.
// That path leads on to the report next to the dump, to readDump for the structure and to lldb for
// function names. A QTemporaryDir has to outlive these steps, because it deletes the files when
// destroyed.
struct CrashRun {
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    int exitCode = 0;
    qint64 pid = 0;
    QList<QJsonObject> lines;
    QStringList rawLines;
};

// When the program does not start, the defaults come back: a normal exit and no lines, which the
// tests' checks reject.
CrashRun runCrashTest(const QStringList& args, const QString& cwd)
{
    CrashRun r;
    QProcess p;
    p.setWorkingDirectory(cwd);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList all{"crash-test"};
    all += args;
    p.start(testing_support::enginePath(), all);
    if (!p.waitForStarted(10000))
        return r;
    // Taken while the process runs, since QProcess gives 0 once it has ended.
    r.pid = p.processId();
    p.waitForFinished(120000);
    r.exitStatus = p.exitStatus();
    r.exitCode = p.exitCode();
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        r.rawLines << QString::fromUtf8(line);
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &err);
        EXPECT_EQ(err.error, QJsonParseError::NoError) << line.constData();
        // A line that does not parse still adds an empty object, so lines and rawLines keep
        // matching indexes.
        r.lines << doc.object();
    }
    return r;
}

QString dumpNamePattern(qint64 pid)
{
    // The id is followed by the extension and an end anchor, so 42 does not match a name with
    // pid421.
    return QStringLiteral("^crash_\\d{8}_\\d{6}_pid%1\\.dmp$").arg(pid);
}

// A few structural facts of a minidump, read with a reader of our own.
struct DumpFacts {
    bool valid = false;
    QList<quint32> streamTypes;
    quint32 exceptionThread = 0;
    quint32 threadCount = 0;
    quint32 firstStackSize = 0;
    quint32 moduleCount = 0;
};

// Walks the stream directory. valid turns true only after the last entry, so a bad signature or a
// stream running past the end of the file leaves it false.
DumpFacts readDump(const QString& path)
{
    DumpFacts f;
    const QByteArray b = testing_support::readFile(path);
    auto u32 = [&](qint64 at) -> quint32 {
        if (at < 0 || at + 4 > b.size())
            return 0;
        return qFromLittleEndian<quint32>(b.constData() + at);
    };
    if (b.size() < 32 || u32(0) != 0x504D444D)
        return f;
    const quint32 count = u32(8);
    const quint32 dir = u32(12);
    for (quint32 i = 0; i < count; ++i) {
        // Directory entries are 12 bytes, holding type, size and file offset: with the directory
        // at 32, entry 2 starts at 56.
        const qint64 e = qint64(dir) + 12 * i;
        const quint32 type = u32(e), size = u32(e + 4), rva = u32(e + 8);
        // Widened to 64 bits first, as offset plus size could wrap round in 32 bits and seem to
        // fit.
        if (qint64(rva) + size > b.size())
            return f;
        f.streamTypes << type;
        if (type == 6)
            f.exceptionThread = u32(rva);
        if (type == 3) {
            f.threadCount = u32(rva);
            // The 4 skips the thread count. The stack's size stands 32 bytes into the first thread
            // record, after 24 bytes of thread data and the 8-byte stack start address.
            if (f.threadCount)
                f.firstStackSize = u32(rva + 4 + 32);
        }
        if (type == 4)
            f.moduleCount = u32(rva);
    }
    f.valid = true;
    return f;
}

QString lldbBacktrace(const QString& dump)
{
    const QString lldb = QStandardPaths::findExecutable("lldb");
    if (lldb.isEmpty())
        return {};
    QProcess p;
    // bt 12 stops after 12 frames, which matters for the deep recursion of a stack overflow;
    // --no-lldbinit keeps the user's own settings out.
    p.start(lldb, {"--batch", "--no-lldbinit", "-c", dump, "-o", "bt 12"});
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(CrashTest, AccessViolationWritesDumpReportAndBothLines)
{
    QTemporaryDir dir;
    const CrashRun r = runCrashTest({dir.path()}, QDir::tempPath());
    EXPECT_EQ(r.exitStatus, QProcess::CrashExit);
    // On Unix QProcess gives the signal number as the exit code after a crash, so the program must
    // still die of SIGSEGV once its handler has reported.
    EXPECT_EQ(r.exitCode, SIGSEGV);
    ASSERT_EQ(r.lines.size(), 2) << r.rawLines.join('\n').toStdString();

    const QJsonObject info = r.lines[0];
    EXPECT_EQ(info.value("event").toString(), "crash_info");
    EXPECT_EQ(info.value("exception_code").toString(), "0xC0000005");
    EXPECT_EQ(info.value("av_kind").toInt(), 1);
    EXPECT_EQ(info.value("av_address").toString(), "0x0");
    EXPECT_EQ(info.value("dump_ok").toInt(), 1);
    EXPECT_EQ(info.value("dump_error").toInt(), 0);
    EXPECT_TRUE(info.value("module").toString().endsWith("/vorn-engine"));
    EXPECT_TRUE(QRegularExpression("^0x[0-9A-F]{16}$").match(info.value("address").toString()).hasMatch());
    EXPECT_TRUE(QRegularExpression("^0x[0-9A-F]+$").match(info.value("offset").toString()).hasMatch());
    // Keys stand in the order readers of the line expect.
    EXPECT_TRUE(r.rawLines[0].startsWith("{\"event\":\"crash_info\",\"exception_code\":"));
    // On Linux the main thread's id equals the process id, so this also pins the fault to the main
    // thread.
    EXPECT_TRUE(r.rawLines[0].contains("\"thread\":" + QString::number(r.pid) + ","));

    const QJsonObject dumpLine = r.lines[1];
    EXPECT_EQ(dumpLine.value("event").toString(), "crash_dump");
    EXPECT_EQ(dumpLine.value("exception_code").toString(), "0xC0000005");
    const QString dumpPath = dumpLine.value("path").toString();
    EXPECT_EQ(QFileInfo(dumpPath).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    EXPECT_TRUE(QRegularExpression(dumpNamePattern(r.pid)).match(QFileInfo(dumpPath).fileName()).hasMatch())
        << dumpPath.toStdString();
    ASSERT_TRUE(QFileInfo::exists(dumpPath));

    const QString reportPath = dumpPath.left(dumpPath.size() - 4) + ".txt";
    const QByteArray report = testing_support::readFile(reportPath);
    EXPECT_LE(report.size(), 1023);
    EXPECT_TRUE(report.startsWith("exception_code=0xC0000005\r\naddress=0x"));
    EXPECT_TRUE(report.contains("\r\nav_kind=1\r\nav_address=0x0\r\ndump_ok=1\r\ndump_error=0\r\n"));
    EXPECT_TRUE(report.contains("\r\nmodule_base=0x"));

    const DumpFacts facts = readDump(dumpPath);
    ASSERT_TRUE(facts.valid);
    // Minidump stream numbers for system info, threads, memory, exception and modules, in the
    // order listed.
    for (quint32 type : {7u, 3u, 5u, 6u, 4u})
        EXPECT_TRUE(facts.streamTypes.contains(type)) << "stream " << type;
    EXPECT_EQ(facts.exceptionThread, quint32(r.pid));
    EXPECT_GE(facts.threadCount, 1u);
    EXPECT_GT(facts.firstStackSize, 0u);
    EXPECT_GT(facts.moduleCount, 1u);
}

TEST(CrashTest, LldbShowsTheCrashingFunction)
{
    // A real reader of the format must make sense of the dump: in CI lldb is installed, and a
    // missing one is a failure, not a skip.
    QTemporaryDir dir;
    const CrashRun r = runCrashTest({dir.path()}, QDir::tempPath());
    ASSERT_EQ(r.lines.size(), 2);
    const QString bt = lldbBacktrace(r.lines[1].value("path").toString());
    ASSERT_FALSE(bt.isEmpty()) << "lldb is not installed";
    EXPECT_TRUE(bt.contains("stop reason = signal SIGSEGV")) << bt.toStdString();
    EXPECT_TRUE(bt.contains("crashTestCommand")) << bt.toStdString();
    EXPECT_TRUE(bt.contains("main")) << bt.toStdString();
}

TEST(CrashTest, StackOverflowIsReportedAndStillDumped)
{
    QTemporaryDir dir;
    // An overflowed stack has no room for a handler, so the signal has to be handled on another
    // stack for the lines to appear. 0xC00000FD is the Windows stack overflow code, kept apart
    // from the access violation's 0xC0000005.
    const CrashRun r = runCrashTest({dir.path(), "stack"}, QDir::tempPath());
    EXPECT_EQ(r.exitStatus, QProcess::CrashExit);
    ASSERT_EQ(r.lines.size(), 2) << r.rawLines.join('\n').toStdString();
    EXPECT_EQ(r.lines[0].value("exception_code").toString(), "0xC00000FD");
    EXPECT_EQ(r.lines[0].value("dump_ok").toInt(), 1);
    EXPECT_EQ(r.lines[1].value("exception_code").toString(), "0xC00000FD");
    const QString bt = lldbBacktrace(r.lines[1].value("path").toString());
    EXPECT_TRUE(bt.contains("crashTestRecurse")) << bt.toStdString();
}

TEST(CrashTest, MissingFolderGivesOnlyTheInfoLine)
{
    QTemporaryDir dir;
    const CrashRun r = runCrashTest({dir.filePath("no/such/folder")}, QDir::tempPath());
    EXPECT_EQ(r.exitStatus, QProcess::CrashExit);
    ASSERT_EQ(r.lines.size(), 1) << r.rawLines.join('\n').toStdString();
    EXPECT_EQ(r.lines[0].value("event").toString(), "crash_info");
    EXPECT_EQ(r.lines[0].value("dump_ok").toInt(), 0);
    // 3 is the Windows number for a path not found. With no dump written there is no path to
    // announce, so the second line is absent.
    EXPECT_EQ(r.lines[0].value("dump_error").toInt(), 3);
}

TEST(CrashTest, WithoutFolderTheDumpGoesToTheCurrentDirectory)
{
    QTemporaryDir cwd;
    const CrashRun r = runCrashTest({}, cwd.path());
    ASSERT_EQ(r.lines.size(), 2);
    // The folder starts empty, so exactly one match means this run put its dump here.
    const QStringList dumps = QDir(cwd.path()).entryList({"crash_*.dmp"});
    ASSERT_EQ(dumps.size(), 1);
    EXPECT_TRUE(QRegularExpression(dumpNamePattern(r.pid)).match(dumps[0]).hasMatch());
    EXPECT_TRUE(QFileInfo::exists(cwd.filePath(dumps[0].left(dumps[0].size() - 4) + ".txt")));
}

TEST(CrashTest, LinesStayValidJsonWhateverTheFolderName)
{
    QTemporaryDir dir;
    // Quotes and the backslash need escaping in JSON: left as it is, \back would be read as a
    // backspace followed by "ack". Comparing the decoded path with the folder name below catches
    // that.
    const QString odd = dir.filePath("测区 \"quoted\" \\back");
    ASSERT_TRUE(QDir().mkpath(odd));
    const CrashRun r = runCrashTest({odd}, QDir::tempPath());
    ASSERT_EQ(r.lines.size(), 2) << r.rawLines.join('\n').toStdString();
    const QString path = r.lines[1].value("path").toString();
    EXPECT_TRUE(path.startsWith(odd + "/crash_")) << path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path));
}

} // namespace
